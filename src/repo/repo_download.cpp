#include "repo/repo_download.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "repo/project_kind.h"
#include "repo/secret_scan.h"
#include "support/os_error.h"
#include "support/process.h"

namespace kelvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

Result<void> write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return fail("write-failed", os_error_text(errno));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return fail("write-failed", os_error_text(errno != 0 ? errno : EIO));
    }
    return {};
}

// As every other GitHub path of the program: "?", "#", "%", space and control characters would
// change what the request addresses, so they are percent-encoded; the rest goes as it is.
std::string path_part(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || c == '%' || c == ' ' || byte < 0x20 || byte == 0x7f) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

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

Result<std::filesystem::path> fetch_repo_tarball(const Settings& settings, const Account& account,
                                                 const RepoInfo& repo, const std::filesystem::path& work,
                                                 const RepoDownloadOptions& options) {
    const auto project = work / "project";
    std::error_code error;
    std::filesystem::create_directories(project, error);
    if (error) {
        return fail("write-failed", os_error_text(error.value()));
    }

    HttpRequest request;
    request.url = fmt::format("{}/repos/{}/{}/tarball/{}", settings.github_api, path_part(repo.owner),
                              path_part(repo.name), path_part(repo.default_branch));
    request.headers = {{"Authorization", fmt::format("Bearer {}", account.token)},
                       {"Accept", "application/vnd.github+json"}};
    request.timeout_seconds = options.download_seconds;
    const auto response = KELVO_TRY(account.client.send(request));
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(problem_from_response("github-failed", response));
    }
    if (response.body_error) {
        return fail("network", *response.body_error);
    }

    const auto archive = work / "project.tar.gz";
    KELVO_TRY(write_file(archive, response.body));
    const Command tar{.program = "/usr/bin/tar", .args = {"-xzf", archive.string(), "-C", project.string()}};
    KELVO_TRY(run_checked(tar, options.unpack_seconds, "write-failed"));
    std::filesystem::remove(archive, error);
    return first_folder(project);
}

Result<void> check_repo_content(const std::filesystem::path& app_folder, const Settings& settings,
                                const Account& account, const RepoInfo& repo, const RepoDownloadOptions& options) {
    const auto work = work_folder(app_folder, repo.owner, repo.name);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    auto checked = [&]() -> Result<void> {
        const auto top = KELVO_TRY(fetch_repo_tarball(settings, account, repo, work, options));
        std::vector<std::string> findings;
        scan_secrets(top, top, findings);
        if (!findings.empty()) {
            std::string detail;
            for (const auto& finding : findings) {
                detail += (detail.empty() ? "" : "\n") + finding;
            }
            return fail("secrets", detail);
        }
        KELVO_TRY(detect_project_kind(top));
        return {};
    }();
    std::filesystem::remove_all(work, ignored);
    return checked;
}

}  // namespace kelvo
