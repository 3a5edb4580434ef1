#pragma once

#include <cstdint>
#include <filesystem>

#include "support/http_client.h"
#include "support/problem.h"

namespace kelvo {

struct RepoDownloadOptions {
    std::uint64_t download_seconds =
        300;  // the archive request alone, in place of the client's limit
    std::uint64_t unpack_seconds = 120;
};

// Sends the archive request (GitHub's, whose redirect the client follows) with a limit of its own,
// writes the archive to `work`/"project.tar.gz" as it arrives, unpacks it into `work`/"project"
// and answers the repository's top folder there. An error status gives "github-failed".
[[nodiscard]] Result<std::filesystem::path> fetch_repo_tarball(
    const HttpClient& client, HttpRequest request, const std::filesystem::path& work,
    const RepoDownloadOptions& options = {});

// "work"/"owner-name" in the data folder.
[[nodiscard]] std::filesystem::path work_folder(const std::filesystem::path& app_folder,
                                                std::string_view owner, std::string_view name);

}  // namespace kelvo
