// The rendered workflow file as GitHub reads it: GitHub's own workflow parser
// (@actions/workflow-parser, installed under tests/workflow_parser by scripts/test) run by node.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/temp_folder.h"
#include "github/workflow_file.h"
#include "support/process.h"
#include "support/text.h"
#include "workflow_values.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path checker = KELVO_SOURCE_DIR "/tests/workflow_parser";

// What the parser made of each file, as check.mjs prints it: one node run for them all.
json parse_with_github(const std::vector<std::string>& workflows) {
    if (!fs::exists(checker / "node_modules/@actions/workflow-parser")) {
        ADD_FAILURE() << "the parser is not installed: scripts/test installs it, or run npm ci in "
                      << checker;
        return json();
    }
    TempFolder folder;
    std::vector<std::string> args = {"--no-warnings", "--experimental-loader", "./json-loader.mjs",
                                     "check.mjs"};
    for (std::size_t i = 0; i < workflows.size(); ++i) {
        const auto file = folder / ("kelvopost-" + std::to_string(i) + ".yml");
        std::ofstream(file, std::ios::binary) << workflows[i];
        args.push_back(file.string());
    }
    const Command node{.program = "node", .args = args, .env = {}, .cwd = checker};
    const auto ran = run_checked(node, 120, "parser-failed");
    if (!ran) {
        ADD_FAILURE() << to_string(ran.error());
        return json();
    }
    return json::parse(ran->stdout_text, nullptr, false);
}

json string_token(const std::string& value) {
    return json{{"kind", "string"}, {"value", value}};
}

// Every key of the template, and no other: a value that opened a key of its own (a top-level
// "defaults" wrapping every step's shell, say) would show here.
const json template_keys = {
    "name",
    "on",
    "on.push",
    "on.push.branches",
    "on.workflow_dispatch",
    "permissions",
    "permissions.contents",
    "permissions.id-token",
    "concurrency",
    "concurrency.group",
    "concurrency.cancel-in-progress",
    "jobs",
    "jobs.publish",
    "jobs.publish.runs-on",
    "jobs.publish.timeout-minutes",
    "jobs.publish.steps",
    "jobs.publish.steps[0].uses",
    "jobs.publish.steps[1].uses",
    "jobs.publish.steps[1].with",
    "jobs.publish.steps[1].with.node-version",
    "jobs.publish.steps[2].name",
    "jobs.publish.steps[2].env",
    "jobs.publish.steps[2].env.KELVOPOST",
    "jobs.publish.steps[2].env.KELVO_SITE",
    "jobs.publish.steps[2].run",
};

// Every file the tests render, hostile values included, as GitHub reads it: the template's keys
// exactly, the identity token granted, and the names back as the text they were.
TEST(WorkflowParser, ReadsEveryRenderedFileWithTheTemplatesKeysAndTheNamesAsText) {
    Settings settings;
    settings.service_base = "https://service.test";
    const auto& values = workflow_values();
    std::vector<std::string> workflows;
    for (const auto& v : values) {
        const auto rendered = render_workflow(settings, v.branch, v.site, v.address);
        ASSERT_TRUE(rendered) << v.name << ": " << to_string(rendered.error());
        workflows.push_back(*rendered);
    }
    const auto parsed = parse_with_github(workflows);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), values.size());

    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = values[i];
        const auto& read = parsed[i];
        SCOPED_TRACE(v.name);
        EXPECT_EQ(read["errors"], json::array()) << workflows[i];
        EXPECT_EQ(read["keys"], template_keys) << workflows[i];
        EXPECT_EQ(read["permissions"]["id-token"], string_token("write"));
        EXPECT_EQ(read["permissions"]["contents"], string_token("read"));
        EXPECT_EQ(read["branches"], json::array({v.filter}));
        EXPECT_EQ(read["dispatch"], true);
        // Every case is read, whichever fails.
        if (read["steps"].size() != 3u) {
            ADD_FAILURE() << "steps: " << read["steps"];
            continue;
        }
        EXPECT_EQ(read["steps"][2]["KELVO_SITE"], string_token(utf8_make_valid(v.site)));
        EXPECT_EQ(read["steps"][2]["KELVOPOST"], string_token("https://service.test"));
    }
}

}  // namespace
}  // namespace kelvo::test
