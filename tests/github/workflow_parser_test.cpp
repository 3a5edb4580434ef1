// The rendered workflow file as GitHub reads it: GitHub's own workflow parser
// (@actions/workflow-parser, installed under tests/workflow_parser by scripts/test) run by node.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/temp_folder.h"
#include "github/workflow_file.h"
#include "support/process.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path checker = KELVO_SOURCE_DIR "/tests/workflow_parser";

// What the parser made of the file, as check.mjs prints it.
json parse_with_github(const std::string& workflow) {
    if (!fs::exists(checker / "node_modules/@actions/workflow-parser")) {
        ADD_FAILURE() << "the parser is not installed: scripts/test installs it, or run npm ci in "
                      << checker;
        return json();
    }
    TempFolder folder;
    const auto file = folder / "kelvopost.yml";
    std::ofstream(file, std::ios::binary) << workflow;
    const Command node{.program = "node",
                       .args = {"--no-warnings", "--experimental-loader", "./json-loader.mjs",
                                "check.mjs", file.string()},
                       .env = {},
                       .cwd = checker};
    const auto ran = run_checked(node, 60, "parser-failed");
    if (!ran) {
        ADD_FAILURE() << to_string(ran.error());
        return json();
    }
    return json::parse(ran->stdout_text, nullptr, false);
}

json string_token(const std::string& value) {
    return json{{"kind", "string"}, {"value", value}};
}

struct Case {
    const char* name;
    std::string branch;
    std::string site;
    // The pattern GitHub holds for the push trigger.
    std::string filter;
};

class WorkflowParser : public ::testing::TestWithParam<Case> {};

TEST_P(WorkflowParser, ReadsTheNamesAsTextAndGrantsTheIdentityToken) {
    const auto& c = GetParam();
    Settings settings;
    settings.service_base = "https://service.test";
    const auto workflow = render_workflow(settings, c.branch, c.site, "https://site.test/");
    const auto parsed = parse_with_github(workflow);
    ASSERT_TRUE(parsed.is_object()) << workflow;

    EXPECT_EQ(parsed["errors"], json::array()) << workflow;
    EXPECT_EQ(parsed["permissions"]["id-token"], string_token("write"));
    EXPECT_EQ(parsed["permissions"]["contents"], string_token("read"));
    EXPECT_EQ(parsed["branches"], json::array({c.filter}));
    EXPECT_EQ(parsed["dispatch"], true);
    ASSERT_EQ(parsed["steps"].size(), 3u);
    EXPECT_EQ(parsed["steps"][2]["KELVO_SITE"], string_token(c.site));
    EXPECT_EQ(parsed["steps"][2]["KELVOPOST"], string_token("https://service.test"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, WorkflowParser,
    ::testing::Values(Case{"plain", "main", "my-site", "main"},
                      // Unquoted, these read as null, a boolean, a number and a float.
                      Case{"yaml_words", "null", "null", "null"},
                      Case{"booleans", "true", "true", "true"},
                      Case{"hexadecimal", "0x10", "0x10", "0x10"},
                      Case{"float", "1e3", "1.50", "1e3"},
                      Case{"quote_and_backslash", "fix\"quote", "a\\b\"c", "fix\"quote"},
                      Case{"yaml_indicators", "a: b #c", "- &x *y {z} [w] | > % @ `", "a: b #c"},
                      Case{"control_characters", "tab\there", "line\nbreak\x7f\u2028", "tab\there"},
                      Case{"non_ascii", "гілка/ü", "сайт", "гілка/ü"},
                      // GitHub's pattern characters stand for themselves.
                      Case{"pattern_characters", "release+1", "x", "release\\+1"},
                      Case{"negation", "!main", "x", "\\!main"},
                      Case{"placeholders", "b{{SITE}}", "s{{ADDRESS}}", "b{{SITE}}"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::test
