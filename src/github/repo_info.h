#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "github/types.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Never fails: every field missing or of another JSON type takes its default.
[[nodiscard]] RepoInfo parse_repo(const nlohmann::json& value);

// GET the repository; an error status gives "repo-missing".
[[nodiscard]] Result<RepoInfo> fetch_repo_info(const Settings& settings, const Account& account,
                                               std::string_view owner, std::string_view name);

}  // namespace kelvo
