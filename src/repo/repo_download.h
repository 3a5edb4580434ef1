#pragma once

#include <cstdint>
#include <filesystem>

#include "github/types.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

struct RepoDownloadOptions {
    std::uint64_t download_seconds = 300;  // the archive request alone, in place of the client's limit
    std::uint64_t unpack_seconds = 120;
};

// Downloads the default branch's archive into `work`/"project.tar.gz", unpacks it into
// `work`/"project" and answers the repository's top folder there.
[[nodiscard]] Result<std::filesystem::path> fetch_repo_tarball(const Settings& settings, const Account& account,
                                                               const RepoInfo& repo,
                                                               const std::filesystem::path& work,
                                                               const RepoDownloadOptions& options = {});

// The whole check of a repository before it is published through GitHub Actions: download,
// secret scan, project kind. The work folder "work"/"owner-name" in the data folder is removed
// before and after, whatever happens.
[[nodiscard]] Result<void> check_repo_content(const std::filesystem::path& app_folder, const Settings& settings,
                                              const Account& account, const RepoInfo& repo,
                                              const RepoDownloadOptions& options = {});

// "work"/"owner-name" in the data folder.
[[nodiscard]] std::filesystem::path work_folder(const std::filesystem::path& app_folder, std::string_view owner,
                                                std::string_view name);

}  // namespace kelvo
