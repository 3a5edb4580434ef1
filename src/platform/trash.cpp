/*
 * Puts items into the freedesktop Trash in two ways: through GIO, or by a rename that writes the
 * restore entry itself. The rename goes through numbered names until one is free in both "files"
 * and "info", reserves it with the info file, then moves the item. When the move fails, the info
 * file it wrote is taken back. A separate check tells from the path's parent folders whether an
 * item is in a Trash already.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/folders.h"
#include "support/files.h"
#include "support/os_error.h"
#include "support/text.h"

namespace kelvo::platform {
namespace {

// The freedesktop Trash is private to its user.
void make_private_folder(const std::filesystem::path& folder) {
    (void)::mkdir(folder.c_str(), 0700);  // an existing one is kept; a failure shows in the rename
}

// The path as the Trash's info files store it: every byte outside the unreserved set
// percent-encoded, the slashes kept.
std::string escaped_path(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        // Encoded byte by byte so that the slash alone can be spared: "/a b" becomes "/a%20b".
        escaped += c == '/' ? std::string(1, c) : percent_encode(std::string_view(&c, 1));
    }
    return escaped;
}

}  // namespace

std::filesystem::path trash_folder(const Environment& environment) {
    if (auto data = data_home(environment)) {
        return *data / "Trash";
    }
    return ".local/share/Trash";
}

bool move_to_trash(const std::filesystem::path& path) {
    // The length is passed, so a NUL inside the path fails as well, instead of c_str() naming a
    // shorter path to GIO.
    if (!g_utf8_validate(path.c_str(), static_cast<gssize>(path.native().size()), nullptr)) {
        return false;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    const gboolean moved = g_file_trash(file, nullptr, nullptr);
    g_object_unref(file);
    return moved != FALSE;
}

bool lies_in_trash(const std::filesystem::path& path, const std::filesystem::path& trash) {
    // For Trash/files/a/b the walk passes "a", then finds "files" and tests the folder above it. A
    // "files" folder elsewhere does not end the search; the root does, having no relative part.
    for (auto folder = path.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.filename() != "files") {
            continue;
        }
        const auto top = folder.parent_path();
        const std::string name = top.filename().string();
        std::error_code error;
        // equivalent() compares the folders themselves, so a path through a symbolic link matches
        // too; when it fails, it counts as no match.
        if (name.starts_with(".Trash-") || top.parent_path().filename() == ".Trash" ||
            std::filesystem::equivalent(top, trash, error)) {
            return true;
        }
    }
    return false;
}

std::string trash_info(const std::filesystem::path& original, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char date[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escaped_path(original.native()),
                       date);
}

Result<std::filesystem::path> rename_into_trash(const std::filesystem::path& item,
                                                const std::filesystem::path& trash,
                                                const TrashName& name) {
    // The system calls below stop at a NUL and would rename whatever the shorter path names.
    if (item.native().find('\0') != std::string::npos) {
        return fail("delete-failed", os_error_text(EINVAL));
    }
    std::error_code ignored;
    // Only the parents are made here, with default permissions; the Trash itself is left to the
    // loop below, which makes it private and before its two subfolders.
    std::filesystem::create_directories(trash.parent_path(), ignored);
    const auto files = trash / "files";
    const auto info = trash / "info";
    for (const auto& folder : {trash, files, info}) {
        make_private_folder(folder);
    }
    // `name` must give a new name for each number, since a taken one leads straight to the next
    // try.
    for (unsigned number = 1;; ++number) {
        const std::string candidate = name(number);
        const auto target = files / candidate;
        struct stat status {};
        // rename would silently replace an existing file, so a taken name is skipped; lstat makes
        // a dangling link count as taken.
        if (::lstat(target.c_str(), &status) == 0) {
            continue;
        }
        // Creating the info file first reserves the name against another program trashing
        // at the same moment, as the Trash's rules ask.
        const auto entry = info / (candidate + ".trashinfo");
        UniqueFd fd(::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // Only a reserved name moves on to the next number. After another failure the item is
        // still moved, without an info file.
        if (!fd && errno == EEXIST) {
            continue;
        }
        bool wrote_entry = false;
        if (fd) {
            // Without its info file the item is still in the Trash, only not restorable.
            wrote_entry = write_all(fd.get(), trash_info(item, std::time(nullptr)), "write-failed")
                              .has_value();
            fd = UniqueFd();
            if (!wrote_entry) {
                (void)::unlink(entry.c_str());
            }
        }
        // A rename cannot cross file systems, so an item on another volume ends in the failure
        // below.
        if (::rename(item.c_str(), target.c_str()) == 0) {
            return target;
        }
        // Saved now, because the unlink below may change errno.
        const int error = errno;
        if (wrote_entry) {
            (void)::unlink(entry.c_str());
        }
        return fail("delete-failed", os_error_text(error));
    }
}

}  // namespace kelvo::platform
