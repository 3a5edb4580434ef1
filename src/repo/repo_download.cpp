#include "repo/repo_download.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "repo/repo_tree.h"
#include "support/download.h"
#include "support/files.h"
#include "support/os_error.h"

namespace kelvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The first entry that is a folder, links followed while they stay in `project`; GitHub's
// archives hold exactly one.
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
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            return path;
        }
        if (!S_ISLNK(info.st_mode)) {
            continue;
        }
        const auto target = KELVO_TRY(resolve_inside(project, entry->d_name));
        if (target && ::lstat(target->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return *target;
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

    request.timeout_seconds = options.download_seconds;
    const auto response = KELVO_TRY(client.send(request));
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(problem_from_response("github-failed", response));
    }
    if (response.body_error) {
        return fail("network", *response.body_error);
    }

    const auto archive = work / "project.tar.gz";
    KELVO_TRY(write_file(archive, response.body, "write-failed"));
    KELVO_TRY(extract_archive(archive, project,
                              {.seconds = options.unpack_seconds,
                               .code = "write-failed",
                               .format = ArchiveFormat::gzip}));
    std::filesystem::remove(archive, error);
    const auto top = KELVO_TRY(first_folder(project));
    KELVO_TRY(check_links(top));
    return top;
}

}  // namespace kelvo
