/*
 * Finds a downloaded Node.js under the app's folder, or installs one. install_node returns a
 * release already in place; otherwise it takes a lock, looks again, fetches the channel's checksum
 * list, picks this platform's archive from it, downloads that against its digest and unpacks it.
 * The same search, release_bin, decides whether a release is present, whether an unpacked one is
 * acceptable and which path is returned. Failures made here carry the code "install-failed", with
 * the cause in the detail.
 */
#include "repo/node_tools.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "support/download.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/os_error.h"

namespace kelvo {

namespace {

// stat follows symbolic links, which matters because "npm" in a Node.js release is a link to a
// script. A path that cannot be read counts as absent.
bool regular_file_at(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::filesystem::path node_folder(const std::filesystem::path& app_folder) {
    return app_folder / "tools" / "node";
}

// The "bin" of the first release folder in `folder` that holds both "node" and "npm".
std::optional<std::filesystem::path> release_bin(const std::filesystem::path& folder) {
    UniqueDir dir(::opendir(folder.c_str()));
    // A folder that cannot be opened, as before the first install, means no release rather than an
    // error.
    if (!dir) {
        return std::nullopt;
    }
    // readdir gives entries in no particular order, so with several complete releases any of them
    // may be returned, not necessarily the newest.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // Entries are not filtered by type: under a plain file, such as a leftover archive, both
        // lookups fail and the loop moves on.
        const auto bin = folder / entry->d_name / "bin";
        if (regular_file_at(bin / "node") && regular_file_at(bin / "npm")) {
            return bin;
        }
    }
    return std::nullopt;
}

// The first line naming the platform's .tar.gz: (digest, file name).
std::optional<std::pair<std::string, std::string>> archive_line(const std::string& list) {
    // Gives "-linux-x64.tar.gz"; matching the whole ending passes over the same build in other
    // archive formats.
    const std::string suffix = fmt::format("-{}.tar.gz", node_platform);
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string digest;
        std::string file;
        // Lines with fewer than two words, blank ones included, are skipped.
        if (!(words >> digest >> file)) {
            continue;
        }
        if (file.ends_with(suffix)) {
            return std::pair{digest, file};
        }
    }
    return std::nullopt;
}

}  // namespace

Problem node_build_missing() {
    return make_problem("install-failed",
                        fmt::format("no {} build in SHASUMS256.txt", node_platform));
}

Problem node_missing_after_extract() {
    return make_problem("install-failed", "node missing after extracting");
}

// Stands beside the folder release_bin searches, not in it, so npm's files are never looked at as
// a release.
std::filesystem::path npm_state_folder(const std::filesystem::path& app_folder) {
    return app_folder / "tools" / "npm";
}

std::optional<std::filesystem::path> find_node(const std::filesystem::path& app_folder) {
    return release_bin(node_folder(app_folder));
}

Result<std::filesystem::path> install_node(const std::filesystem::path& app_folder,
                                           const Settings& settings) {
    // Looking before locking lets the usual case, with Node.js in place, return without the lock
    // or the network.
    if (auto bin = find_node(app_folder)) {
        return *bin;
    }
    const auto folder = node_folder(app_folder);
    std::error_code error;
    // The folder has to exist before the lock on it is taken. One that is already there is no
    // error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("install-failed", os_error_text(error.value()));
    }
    // Two publications installing at once, in this copy of the program or another, would unpack
    // over each other.
    const InstallLock lock = KELVO_TRY(InstallLock::take(folder, "install-failed"));
    // Another install may have finished while this one waited for the lock; without this second
    // look it would be downloaded again.
    if (auto bin = find_node(app_folder)) {
        return *bin;
    }
    auto client = KELVO_TRY(HttpClient::create(60));
    HttpRequest request;
    request.url = fmt::format("{}/SHASUMS256.txt", settings.node_channel);
    auto response = client.send(request);
    // The error is rebuilt to keep its detail but carry this function's own code.
    if (!response) {
        return fail("install-failed", response.error().detail.value_or(""));
    }
    if (!is_success(*response)) {
        return fail("install-failed", status_error_text(*response));
    }
    const auto list = read_body(*response);
    if (!list) {
        return fail("install-failed", list.error().detail.value_or(""));
    }
    const auto line = archive_line(std::string(*list));
    if (!line) {
        return std::unexpected(node_build_missing());
    }
    const auto& [digest, file] = *line;
    // The name comes from the downloaded list: keep it to one plain file name in our folder.
    if (file.find('/') != std::string::npos || file == ".." || file == ".") {
        return std::unexpected(node_build_missing());
    }
    const auto archive = folder / file;
    KELVO_TRY(
        download_verified(fmt::format("{}/{}", settings.node_channel, file), digest, archive));
    // The release appears only once it is wholly unpacked: a half-unpacked one with both programs
    // in place would pass find_node at every later publication.
    auto installed = install_archive(lock, archive, folder,
                                     [](const std::filesystem::path& unpacked) -> Result<void> {
                                         // The release folder must stand one level below
                                         // `unpacked`, as it does below node_folder.
                                         if (!release_bin(unpacked)) {
                                             return std::unexpected(node_missing_after_extract());
                                         }
                                         return {};
                                     });
    // Runs before the result is looked at, so a failed unpacking leaves no archive either. A
    // failed removal is ignored, since find_node passes over a plain file.
    std::filesystem::remove(archive, error);
    if (!installed) {
        return std::unexpected(std::move(installed).error());
    }
    // Searched anew in the final folder, because the path that the check was given need not be
    // where the release ends up.
    if (auto bin = find_node(app_folder)) {
        return *bin;
    }
    return std::unexpected(node_missing_after_extract());
}

}  // namespace kelvo
