/*
 * Finds a repository's local checkout in two stages. The first goes through the working folders
 * that session files recorded, newest session first; the second lists the developer folders under
 * the home folder and runs only when the first yields nothing. Both accept a folder by its origin
 * remote on the given host, so a folder's own name decides nothing. A folder that cannot be read
 * counts as no match, and the search goes on.
 */
#include "projects/project_folder.h"

#include <algorithm>

#include "projects/git_remote.h"
#include "projects/session_files.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_session_files = 200;

// The overload with an error code answers false for a missing or unreadable path, where the other
// one would throw.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<fs::path> from_sessions(const LocalSearch& where, std::string_view owner,
                                      std::string_view name) {
    const auto files = newest_session_files(where.home);
    const std::size_t count = std::min(files.size(), max_session_files);
    for (std::size_t i = 0; i < count; ++i) {
        const auto cwd = read_session_cwd(files[i].path);
        // The session may have outlived its folder, so a recorded path counts only while it still
        // leads to one.
        if (!cwd || !is_folder(*cwd)) {
            continue;
        }
        const auto remote = git_remote_of(*cwd, where.host);
        if (!remote || !equals_ignoring_ascii_case(remote->owner, owner) ||
            !equals_ignoring_ascii_case(remote->name, name)) {
            continue;
        }
        // The remote was read from this very checkout; a walk that now finds none leaves the
        // search to the developer folders.
        return checkout_of(*cwd);
    }
    return std::nullopt;
}

// Entries in the order the system lists them, symbolic links followed; unreadable ones skipped.
template <typename Visit>
std::optional<fs::path> first_folder(const fs::path& parent, Visit visit) {
    std::error_code error;
    fs::directory_iterator entries(parent, error);
    if (error) {
        return std::nullopt;
    }
    // A range-based for would advance with ++, which throws when reading the folder fails;
    // increment reports through `error` instead.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        if (!is_folder(entries->path())) {
            continue;
        }
        if (auto found = visit(entries->path())) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> from_developer_folders(const LocalSearch& where, std::string_view owner,
                                               std::string_view name) {
    const auto matches = [&](const fs::path& folder) -> std::optional<fs::path> {
        if (remote_matches(owner, name, folder, where.host)) {
            return folder;
        }
        return std::nullopt;
    };
    for (const std::string_view developer : developer_folders) {
        // An entry is tested before its own subfolders. Under "src", src/app is tried first, then
        // src/app/lib, and only then the next entry of src; nothing deeper is looked at.
        auto found = first_folder(where.home / developer, [&](const fs::path& entry) {
            if (auto top = matches(entry)) {
                return top;
            }
            return first_folder(entry, matches);
        });
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_project_folder(const LocalSearch& where, std::string_view owner,
                                            std::string_view name) {
    if (auto found = from_sessions(where, owner, name)) {
        return found;
    }
    return from_developer_folders(where, owner, name);
}

}  // namespace kelvo
