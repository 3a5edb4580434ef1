#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/files.h"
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
// and answers the repository's top folder there. An error status gives "github-failed"; a link
// in the repository that leads out of it, or to something that is not a file or folder,
// "unsafe-link".
[[nodiscard]] Result<std::filesystem::path> fetch_repo_tarball(
    const HttpClient& client, HttpRequest request, const std::filesystem::path& work,
    const RepoDownloadOptions& options = {});

// The scratch folder of one check or publication: "work"/"{owner}-{name}-{six random letters or
// digits}" in the data folder, with the lock file of the same name and ".lock" beside it, which
// stays locked while the folder is in use. Making one first removes the folders whose lock
// nobody holds: what interrupted runs left behind. The folder and its lock file go when the
// object does.
class WorkFolder {
public:
    // "write-failed" with the system's text when the folder cannot be made.
    [[nodiscard]] static Result<WorkFolder> create(const std::filesystem::path& app_folder,
                                                   std::string_view owner, std::string_view name);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    WorkFolder(std::filesystem::path path, std::filesystem::path lock, UniqueFd lock_fd);
    void release();

    std::filesystem::path m_path;
    std::filesystem::path m_lock;
    UniqueFd m_lock_fd;
};

}  // namespace kelvo
