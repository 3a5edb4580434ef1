/*
 * Gives each download a work folder of its own and unpacks a GitHub archive into a given folder.
 * An flock on a lock file beside the work folder shows other processes that it is in use: create
 * takes the lock before making the folder, and release drops it after removing the folder. A
 * folder whose lock is free therefore counts as a leftover, which the next create sweeps away.
 * fetch_repo_tarball returns a path below the folder it was given, so that folder must outlive the
 * use of the result.
 */
#include "repo/repo_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "repo/repo_tree.h"
#include "support/download.h"
#include "support/files.h"
#include "support/os_error.h"

namespace kelvo {

namespace {

// The first entry that is a folder, links followed while they stay in `project`; GitHub's
// archives hold exactly one.
Result<std::filesystem::path> first_folder(const std::filesystem::path& project) {
    UniqueDir dir(::opendir(project.c_str()));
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
        // A failure in resolve_inside ends the search instead of skipping the entry. For a good
        // link the target is returned, not the link, so later steps start from the real folder.
        const auto target = KELVO_TRY(resolve_inside(project, entry->d_name));
        if (target && ::lstat(target->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return *target;
        }
    }
    return fail("empty-repo", "nothing in the archive");
}

constexpr std::string_view lock_suffix = ".lock";

// Whether the descriptor is still the file at `path`: a sweep may have removed it meanwhile.
bool still_at(int fd, const std::filesystem::path& path) {
    // Device and inode together identify a file. flock succeeds even on an unlinked file, so
    // without this check a process could hold a lock that others can no longer find by name.
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes the work folders whose lock nobody holds, with their lock files.
void sweep_leftovers(const std::filesystem::path& work) {
    UniqueDir dir(::opendir(work.c_str()));
    if (!dir) {
        return;
    }
    // Names are gathered first, so that nothing is removed while the folder is being read.
    std::vector<std::string> locks;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // The name must be longer than the suffix: a bare ".lock" would leave an empty stem, and
        // the folder removed below would be the work folder itself.
        if (name.size() > lock_suffix.size() && name.ends_with(lock_suffix)) {
            locks.emplace_back(name);
        }
    }
    dir.reset();
    for (const auto& name : locks) {
        const auto lock = work / name;
        const UniqueFd fd(::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The kernel drops an flock when its last descriptor closes, so even a crashed process
        // leaves its lock free. LOCK_NB passes over folders still in use instead of waiting for
        // them.
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_at(fd.get(), lock)) {
            // The folder first: should this stop halfway, the lock file still marks what is left.
            std::error_code ignored;
            std::filesystem::remove_all(work / name.substr(0, name.size() - lock_suffix.size()),
                                        ignored);
            ::unlink(lock.c_str());
        }
    }
}

Result<std::string> random_suffix() {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    auto bytes = KELVO_TRY(read_urandom(6, "write-failed"));
    // Each byte picks one of 36 characters: 40 gives 40 % 36 = 4, which is "e".
    for (char& c : bytes) {
        c = letters[static_cast<unsigned char>(c) % letters.size()];
    }
    return bytes;
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const std::filesystem::path& app_folder,
                                      std::string_view owner, std::string_view name) {
    const auto work = app_folder / "work";
    std::error_code error;
    std::filesystem::create_directories(work, error);
    if (error) {
        return fail("write-failed", os_error_text(error.value()));
    }
    sweep_leftovers(work);
    // A taken name or a lost race uses up one attempt and draws a new suffix; other errors end the
    // call at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string stem = fmt::format("{}-{}-{}", owner, name, KELVO_TRY(random_suffix()));
        const auto lock = work / (stem + std::string(lock_suffix));
        // O_EXCL lets only one process make a given lock file. It is made before the folder, so a
        // crash between the two leaves no folder without a lock file for the sweep to find.
        UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return fail("write-failed", os_error_text(errno));
        }
        // A sweep that opened the new lock file before it was locked may hold or have removed it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !still_at(fd.get(), lock)) {
            continue;
        }
        const auto path = work / stem;
        if (::mkdir(path.c_str(), 0700) != 0) {
            // Saved because unlink may overwrite errno.
            const int failure = errno;
            ::unlink(lock.c_str());
            if (failure == EEXIST) {
                continue;
            }
            return fail("write-failed", os_error_text(failure));
        }
        return WorkFolder(path, lock, std::move(fd));
    }
    return fail("write-failed", "no free name for a work folder");
}

WorkFolder::WorkFolder(std::filesystem::path path, std::filesystem::path lock, UniqueFd lock_fd)
    : m_path(std::move(path)), m_lock(std::move(lock)), m_lock_fd(std::move(lock_fd)) {}

// Relies on a moved-from UniqueFd being empty: release then does nothing for the old object, and
// only the new one removes the folder.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept = default;

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    // Without this test, assigning an object to itself would delete its own folder. release comes
    // first, or the folder held so far would be left without an owner.
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_lock = std::move(other.m_lock);
        m_lock_fd = std::move(other.m_lock_fd);
    }
    return *this;
}

WorkFolder::~WorkFolder() {
    release();
}

void WorkFolder::release() {
    if (!m_lock_fd) {
        return;
    }
    // Removed while still locked, so no sweep takes it for a leftover halfway.
    std::error_code ignored;
    // The error code keeps file errors from being thrown, which would end the program when this
    // runs from the destructor.
    std::filesystem::remove_all(m_path, ignored);
    ::unlink(m_lock.c_str());
    m_lock_fd = UniqueFd();
}

// On failure, whatever was downloaded or unpacked stays in `work`, and removing it is left to that
// folder's owner.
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
    if (!is_success(response)) {
        return std::unexpected(problem_from_response("github-failed", response));
    }

    KELVO_TRY(extract_archive(archive, project,
                              {.seconds = options.unpack_seconds,
                               .code = "write-failed",
                               .format = ArchiveFormat::gzip}));
    // The result is not looked at: the tree is already unpacked and the archive no longer needed.
    std::filesystem::remove(archive, error);
    const auto top = KELVO_TRY(first_folder(project));
    // Comes before the return, so a tree that fails the check is not handed to the caller.
    KELVO_TRY(check_links(top));
    return top;
}

}  // namespace kelvo
