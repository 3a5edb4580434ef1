#include "repo/repo_download.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "support/os_error.h"
#include "support/process.h"

namespace kelvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The first entry that is a folder, links followed; GitHub's archives hold exactly one.
Result<std::filesystem::path> first_folder(const std::filesystem::path& project) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(project.c_str()));
    if (!dir) {
        return fail("write-failed", os_error_text(errno));
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        const auto path = project / entry->d_name;
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return path;
        }
    }
    return fail("empty-repo", "nothing in the archive");
}

}  // namespace

std::filesystem::path work_folder(const std::filesystem::path& app_folder, std::string_view owner,
                                  std::string_view name) {
    return app_folder / "work" / fmt::format("{}-{}", owner, name);
}

Result<std::filesystem::path> fetch_repo_tarball(const HttpClient& client, HttpRequest request,
                                                 const std::filesystem::path& work,
                                                 const RepoDownloadOptions& options) {
    const auto project = work / "project";
    std::error_code error;
    std::filesystem::create_directories(project, error);
    if (error) {
        return fail("write-failed", os_error_text(error.value()));
    }

    // The archive goes to its file as it arrives: a large repository is never held in memory.
    const auto archive = work / "project.tar.gz";
    request.timeout_seconds = options.download_seconds;
    request.save_to = archive;
    request.file_error_code = "write-failed";
    const auto response = KELVO_TRY(client.send(request));
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(problem_from_response("github-failed", response));
    }
    if (response.body_error) {
        return fail("network", *response.body_error);
    }

    const Command tar{.program = "/usr/bin/tar",
                      .args = {"-xzf", archive.string(), "-C", project.string()}};
    KELVO_TRY(run_checked(tar, options.unpack_seconds, "write-failed", KeptOutput::tail));
    std::filesystem::remove(archive, error);
    return first_folder(project);
}

}  // namespace kelvo
