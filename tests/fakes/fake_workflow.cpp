/*
 * Turns workflow YAML into the Workflow structs and decides whether an event starts a workflow.
 * read_workflow walks the jobs and their steps, resolving environment values through env_of and
 * env_text. workflow_answers looks the event up with trigger and, for a push with branch filters,
 * passes the patterns to filters_match, which tests them as regular expressions built by regex_of.
 * Text that does not parse gets opposite treatment: read_workflow returns an error, while
 * workflow_answers says yes.
 */
#include "fakes/fake_workflow.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <regex>

#include <fmt/format.h>

namespace kelvo::test {

namespace {

// The whole text has to match, so the patterns need no anchors: "null|Null" does not accept
// "nullable".
bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// A value as GitHub hands it to a step's environment. Plain scalars are resolved by YAML 1.2's
// core schema first, so `null` becomes "", `0x10` becomes "16" and `1.50` becomes "1.5";
// quoted ones stay as written.
std::string env_text(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) {
        return "";
    }
    if (!node.IsScalar()) {
        throw std::runtime_error("an environment value that is not a scalar");
    }
    const auto& text = node.Scalar();
    // yaml-cpp tags a plain scalar "?" and a quoted one "!", so a quoted "0x10" leaves here
    // unchanged.
    if (node.Tag() != "?") {
        return text;
    }
    if (matches(text, "null|Null|NULL|~|")) {
        return "";
    }
    if (matches(text, "true|True|TRUE")) {
        return "true";
    }
    if (matches(text, "false|False|FALSE")) {
        return "false";
    }
    double number = 0;
    if (matches(text, "0x[0-9a-fA-F]+")) {
        number = static_cast<double>(std::strtoull(text.c_str() + 2, nullptr, 16));
    } else if (matches(text, "0o[0-7]+")) {
        // strtoull does not know the 0o prefix, so the digits are read from behind it: `0o17`
        // becomes 15.
        number = static_cast<double>(std::strtoull(text.c_str() + 2, nullptr, 8));
    } else if (matches(text, R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)")) {
        number = std::strtod(text.c_str(), nullptr);
    } else {
        return text;
    }
    // fmt writes the shortest decimal that reads back as the same double, so `007` becomes "7" and
    // `1e3` becomes "1000".
    return fmt::format("{}", number);
}

// A missing or non-map node gives an empty list. A value that is not a scalar throws from
// env_text, which read_workflow reports as its error.
EnvList env_of(const YAML::Node& node) {
    EnvList env;
    if (node && node.IsMap()) {
        for (const auto& entry : node) {
            env.emplace_back(entry.first.as<std::string>(), env_text(entry.second));
        }
    }
    return env;
}

// A single word grants the token only as `write-all`; a map has to name id-token with exactly
// `write`.
bool grants_id_token(const YAML::Node& permissions) {
    if (!permissions) {
        return false;
    }
    if (permissions.IsScalar()) {
        return permissions.Scalar() == "write-all";
    }
    return permissions.IsMap() && permissions["id-token"] && permissions["id-token"].IsScalar() &&
           permissions["id-token"].Scalar() == "write";
}

// A key without a value is null, not a scalar, so `run:` alone counts as absent while `run: ""` is
// present and empty. The uses/run check in read_workflow depends on this.
std::optional<std::string> text_of(const YAML::Node& node) {
    if (!node || !node.IsScalar()) {
        return std::nullopt;
    }
    return node.Scalar();
}

// GitHub's "on" key, read from any of its three forms.
std::optional<YAML::Node> trigger(const YAML::Node& on, std::string_view event) {
    if (!on) {
        return std::nullopt;
    }
    // The word and list forms cannot carry filters, so a match returns a null node: the event is
    // found, but there is nothing to narrow it by.
    if (on.IsScalar()) {
        return on.Scalar() == event ? std::optional(YAML::Node()) : std::nullopt;
    }
    if (on.IsSequence()) {
        for (const auto& item : on) {
            if (item.IsScalar() && item.Scalar() == event) {
                return YAML::Node();
            }
        }
        return std::nullopt;
    }
    // A null node still counts as defined, so `workflow_dispatch:` with nothing after it is found.
    if (on.IsMap() && on[std::string(event)]) {
        return on[std::string(event)];
    }
    return std::nullopt;
}

std::string regex_of(std::string_view pattern) {
    std::string out;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        if (c == '\\' && at + 1 < pattern.size()) {
            out += '\\';
            out += pattern[++at];
        } else if (c == '*') {
            const bool twice = at + 1 < pattern.size() && pattern[at + 1] == '*';
            out += twice ? ".*" : "[^/]*";
            at += twice ? 1 : 0;
        } else if (c == '?' || c == '+') {
            out += c;
        } else if (c == '[') {
            // A bracket set is copied whole, up to its closing bracket, so that its contents are
            // not escaped. Without a closing bracket the `[` is an ordinary character.
            const auto close = pattern.find(']', at);
            if (close == std::string_view::npos) {
                out += "\\[";
            } else {
                out += pattern.substr(at, close - at + 1);
                at = close;
            }
        } else if (std::string_view("^$.|(){}]").find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool filters_match(const std::vector<std::string>& patterns, std::string_view branch) {
    bool included = false;
    for (const auto& pattern : patterns) {
        const bool exclude = pattern.starts_with('!');
        const auto body = std::string_view(pattern).substr(exclude ? 1 : 0);
        try {
            if (std::regex_match(std::string(branch), std::regex(regex_of(body)))) {
                included = !exclude;
            }
        } catch (const std::regex_error&) {
            // GitHub refuses such a pattern; it matches nothing here.
        }
    }
    return included;
}

bool workflow_answers(const std::string& text, std::string_view event, std::string_view branch) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception&) {
        return true;
    }
    if (!root.IsMap()) {
        return true;
    }
    const auto found = trigger(root["on"], event);
    if (!found) {
        return false;
    }
    // Only a push is narrowed by branch. A push entry without `branches` answers for every branch.
    if (event != "push" || !found->IsMap() || !(*found)["branches"]) {
        return true;
    }
    std::vector<std::string> patterns;
    for (const auto& item : (*found)["branches"]) {
        patterns.push_back(item.as<std::string>());
    }
    return filters_match(patterns, branch);
}

std::expected<Workflow, std::string> read_workflow(const std::string& text) {
    try {
        const auto root = YAML::Load(text);
        if (!root.IsMap() || !root["jobs"] || !root["jobs"].IsMap()) {
            return std::unexpected("no jobs");
        }
        Workflow workflow{.env = env_of(root["env"]), .jobs = {}};
        const bool workflow_token = grants_id_token(root["permissions"]);
        for (const auto& entry : root["jobs"]) {
            const auto& node = entry.second;
            WorkflowJob job;
            job.id = entry.first.as<std::string>();
            // A job's own permissions replace the workflow's as a whole, so a job block that
            // leaves out id-token loses a grant made at the top.
            job.id_token =
                node["permissions"] ? grants_id_token(node["permissions"]) : workflow_token;
            if (node["timeout-minutes"]) {
                job.timeout_minutes = node["timeout-minutes"].as<int>();
            }
            job.env = env_of(node["env"]);
            if (!node["steps"] || !node["steps"].IsSequence()) {
                return std::unexpected(fmt::format("job {} has no steps", job.id));
            }
            for (const auto& item : node["steps"]) {
                WorkflowStep step{.name = text_of(item["name"]).value_or(""),
                                  .uses = text_of(item["uses"]),
                                  .run = text_of(item["run"]),
                                  .working_directory = text_of(item["working-directory"]),
                                  .env = env_of(item["env"])};
                // Equal answers mean that both keys are there or neither is.
                if (step.uses.has_value() == step.run.has_value()) {
                    return std::unexpected(
                        fmt::format("a step of job {} needs exactly one of uses and run", job.id));
                }
                job.steps.push_back(std::move(step));
            }
            workflow.jobs.push_back(std::move(job));
        }
        // Catches the YAML library's parse and conversion errors, such as a timeout that is not a
        // number, as well as env_text's own.
        return workflow;
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace kelvo::test
