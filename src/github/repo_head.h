#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "github/github_options.h"
#include "github/types.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The sha of the head commit of the repository's default branch, "" when GitHub's answer holds
// none. The commit is asked for with the owner, name and branch of GitHub's repository answer.
[[nodiscard]] Result<std::string> repo_head_sha(const Settings& settings, const Account& account,
                                                std::string_view owner, std::string_view name);

// The body of `repo_head`: the same with the account found for the data folder, or
// "github-signed-out" with an empty detail when there is none.
[[nodiscard]] Result<std::string> read_repo_head(const Settings& settings, const std::filesystem::path& data,
                                                 std::string_view owner, std::string_view name,
                                                 const GitHubOptions& options = {});

}  // namespace kelvo
