#pragma once

#include <string_view>

#include "github/types.h"
#include "github/waits.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The branch that carries the workflow file when the default branch refuses direct writes.
inline constexpr std::string_view pull_request_branch = "kelvopost";

// Brings the workflow file into the default branch through a pull request, merged here when
// GitHub allows it, else by the user after the "approve" step. True once merged; false when the
// file on the branch was already this text (nothing opened, nothing merged). Problems:
// "pr-closed", "pr-waiting", "github-failed", "network" and those of put_workflow_file.
[[nodiscard]] Result<bool> publish_via_pull_request(AppHandle& app, const Settings& settings,
                                                    const Account& account, const RepoInfo& repo,
                                                    std::string_view text,
                                                    const MergeWaits& waits = {});

// Deletes the branch; every failure is ignored.
void delete_branch(const Settings& settings, const Account& account, const RepoInfo& repo);

}  // namespace kelvo
