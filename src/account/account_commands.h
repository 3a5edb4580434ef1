#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "command/command_table.h"
#include "github/github_options.h"
#include "support/settings.h"

namespace kelvo {

// The GitHub account as the page sees it: `github_account`, `github_sign_in` and `repo_head`.
void register_account_commands(CommandTable& table, const Settings& settings,
                               const GitHubOptions& options);

// The body of `repo_head`: the head commit of the repository's default branch, read with the
// account found for the data folder, or "github-signed-out" with an empty detail.
[[nodiscard]] Result<std::string> read_repo_head(const Settings& settings,
                                                 const std::filesystem::path& data,
                                                 std::string_view owner, std::string_view name,
                                                 const GitHubOptions& options = {});

}  // namespace kelvo
