#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::test {

// A workflow file as GitHub reads it, reduced to what a fake runner executes.
using EnvList = std::vector<std::pair<std::string, std::string>>;

struct WorkflowStep {
    std::string name;
    std::optional<std::string> uses;
    std::optional<std::string> run;
    std::optional<std::string> working_directory;
    EnvList env;
};

struct WorkflowJob {
    std::string id;
    bool id_token = false;  // "id-token: write" here or for the whole workflow
    std::optional<int> timeout_minutes;
    EnvList env;
    std::vector<WorkflowStep> steps;
};

struct Workflow {
    EnvList env;
    std::vector<WorkflowJob> jobs;
};

// The file read as YAML 1.2, the way GitHub reads it; the text says what is wrong otherwise.
[[nodiscard]] std::expected<Workflow, std::string> read_workflow(const std::string& text);

// Whether the file answers the event ("push" to `branch`, or "workflow_dispatch"). A file that
// cannot be read answers every event: GitHub records a failed run for it.
[[nodiscard]] bool workflow_answers(const std::string& text, std::string_view event,
                                    std::string_view branch);

// GitHub's branch filters: "*", "**", "?", "+", "[...]", a leading "!" to exclude, and "\" to
// take the next character as it is. The last pattern that matches decides.
[[nodiscard]] bool filters_match(const std::vector<std::string>& patterns, std::string_view branch);

}  // namespace kelvo::test
