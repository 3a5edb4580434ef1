#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "github/github_options.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// GitHub's OAuth web flow with PKCE (S256) and a loopback redirect; the token is handed to the
// application's own gh and its login answered.
[[nodiscard]] Result<std::string> oauth_loopback_sign_in(AppHandle& app, const Settings& settings,
                                                         const std::filesystem::path& data,
                                                         std::string_view client_id,
                                                         std::string_view client_secret,
                                                         const GitHubOptions& options = {});

// From /dev/urandom; "github-sign-in-failed" when it cannot be read whole.
[[nodiscard]] Result<std::string> random_bytes(std::size_t count);

// RFC 4648 section 5, without padding.
[[nodiscard]] std::string base64url(std::string_view bytes);

// The address the browser is sent to.
[[nodiscard]] std::string authorize_url(const Settings& settings, std::string_view client_id,
                                        std::string_view redirect, std::string_view state,
                                        std::string_view challenge);

// Trades the authorization code for a token at GitHub's token endpoint.
[[nodiscard]] Result<std::string> exchange_code(const Settings& settings,
                                                std::string_view client_id,
                                                std::string_view client_secret,
                                                std::string_view code, std::string_view redirect,
                                                std::string_view verifier);

// `gh auth login --with-token` with the application's own configuration; the token goes to the
// child's standard input only.
[[nodiscard]] Result<void> store_token_in_gh(const Settings& settings,
                                             const std::filesystem::path& gh,
                                             const std::filesystem::path& data,
                                             std::string_view token,
                                             const GitHubOptions& options = {});

}  // namespace kelvo
