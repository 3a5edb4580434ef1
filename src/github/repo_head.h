#pragma once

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

}  // namespace kelvo
