#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "github/github_options.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Body of `github_sign_in`: keeps a usable account with the workflow scope, else signs in, in
// the browser when both OAuth credentials are set, else with gh's device flow. The main window
// stays on top meanwhile.
[[nodiscard]] Result<std::string> github_sign_in_body(AppHandle& app, const Settings& settings,
                                                      const std::filesystem::path& data,
                                                      const GitHubOptions& options = {});

// Body of `github_account`: the login of the account found, or none. A failed install of the
// application's own gh does not fail it.
[[nodiscard]] Result<std::optional<std::string>> read_github_account(
    const Settings& settings, const std::filesystem::path& data, const GitHubOptions& options = {});

}  // namespace kelvo
