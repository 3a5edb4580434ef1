#pragma once

#include <filesystem>

#include "github/types.h"
#include "repo/repo_download.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The secret scan of an unpacked repository: "secrets" with one finding a line when it found any.
[[nodiscard]] Result<void> refuse_secrets(const std::filesystem::path& top);

// The whole check of a repository before it is published through GitHub Actions: download,
// secret scan, project kind and, for a ready-made site, what its main page loads, in a
// WorkFolder of its own that is gone when it returns.
[[nodiscard]] Result<void> check_repo_content(const std::filesystem::path& app_folder,
                                              const Settings& settings, const Account& account,
                                              const RepoInfo& repo,
                                              const RepoDownloadOptions& options = {});

}  // namespace kelvo
