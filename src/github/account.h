#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "github/github_options.h"
#include "github/types.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Where the application's own gh lives: DATA/tools/gh/gh_VERSION_PLATFORM/bin/gh.
[[nodiscard]] std::filesystem::path gh_path(const Settings& settings,
                                            const std::filesystem::path& data);

// The token this gh holds for `host`, or none for any failure. With a configuration folder the
// child gets GH_CONFIG_DIR set to it; without one GH_CONFIG_DIR is removed.
[[nodiscard]] std::optional<std::string> gh_token(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& config,
    std::string_view host, std::uint64_t seconds);

// Proves the token with GET /user; its client becomes the account's.
[[nodiscard]] Result<Account> check_token(const Settings& settings, std::string token);

// True when the scopes are unknown or list "workflow".
[[nodiscard]] bool has_workflow_scope(const Account& account);

// The first checked account with the workflow scope, else the first checked one, else none: no
// token anywhere, every token refused, or GitHub out of reach for every token (which the callers
// treat as signed out too). `options.fresh` limits the search to the application's own
// configuration.
[[nodiscard]] std::optional<Account> find_account(const Settings& settings,
                                                  const std::filesystem::path& data,
                                                  const GitHubOptions& options = {});

// The account found, or "github-signed-out" without detail for a command that cannot go on
// without one.
[[nodiscard]] Result<Account> require_account(const Settings& settings,
                                              const std::filesystem::path& data,
                                              const GitHubOptions& options = {});

}  // namespace kelvo
