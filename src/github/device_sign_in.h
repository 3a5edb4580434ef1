#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/github_options.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Signs in through `gh auth login --web` with the application's own gh and configuration:
// the one-time code goes to the page as "github-code" and GitHub's device page is opened.
[[nodiscard]] Result<std::string> gh_device_sign_in(AppHandle& app, const Settings& settings,
                                                    const std::filesystem::path& data,
                                                    const GitHubOptions& options = {});

// The first word shaped like XXXX-XXXX (ASCII letters and digits, at least one digit), upper-cased.
[[nodiscard]] std::optional<std::string> find_device_code(std::string_view line);

// "github-sign-in-failed" with the lines joined by line feeds.
[[nodiscard]] Problem sign_in_failed(const std::vector<std::string>& lines);

}  // namespace kelvo
