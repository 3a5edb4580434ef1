#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "github/types.h"
#include "github/waits.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The publishing workflow's file name, which GitHub accepts as the workflow's identifier.
inline constexpr std::string_view workflow_file_name = "kelvopost.yml";

// One run of the publishing workflow.
struct WorkflowRun {
    std::uint64_t id = 0;
    std::string status{};
    std::string conclusion{};
    std::string html_url{};
    std::string head_sha{};

    bool operator==(const WorkflowRun&) const = default;
};

// Never fails: fields missing, null or of another type take their defaults.
[[nodiscard]] WorkflowRun parse_run(const nlohmann::json& value);

// The latest runs of the publishing workflow, largest id first; empty while GitHub does not
// know the workflow file (404).
[[nodiscard]] Result<std::vector<WorkflowRun>> list_workflow_runs(const Settings& settings,
                                                                  const Account& account,
                                                                  const RepoInfo& repo);

// Starts the workflow on the default branch.
[[nodiscard]] Result<void> dispatch_workflow(const Settings& settings, const Account& account,
                                             const RepoInfo& repo);

// Waits for the newest run with an id above `baseline` to complete successfully. Problems:
// "build-failed" (the run's page), "build-slow", "actions-off" (the repository's Actions page)
// and those of the listing.
[[nodiscard]] Result<WorkflowRun> wait_for_run(const Settings& settings, const Account& account,
                                               const RepoInfo& repo, std::uint64_t baseline,
                                               const RunWaits& waits = {});

}  // namespace kelvo
