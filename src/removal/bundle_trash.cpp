#include "removal/bundle_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "support/files.h"
#include "support/os_error.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo {
namespace {

constexpr std::uint64_t trash_tool_seconds = 60;

// The freedesktop Trash is private to its user.
void make_private_folder(const std::filesystem::path& folder) {
    (void)::mkdir(folder.c_str(), 0700);  // an existing one is kept; a failure shows in the rename
}

// The path as the Trash's info files store it: every byte outside the unreserved set
// percent-encoded, the slashes kept.
std::string escaped_path(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        escaped += c == '/' ? std::string(1, c) : percent_encode(std::string_view(&c, 1));
    }
    return escaped;
}

}  // namespace

std::filesystem::path trash_home(const platform::HomeLookup& database_home) {
    if (auto data = platform::data_home(database_home)) {
        return *data / "Trash";
    }
    return ".local/share/Trash";
}

bool lies_in_trash(const std::filesystem::path& path, const std::filesystem::path& trash) {
    for (auto folder = path.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.filename() != "files") {
            continue;
        }
        const auto top = folder.parent_path();
        const std::string name = top.filename().string();
        std::error_code error;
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

Result<std::filesystem::path> rename_into_trash(const std::filesystem::path& bundle,
                                                const std::filesystem::path& trash) {
    if (bundle.native().find('\0') != std::string::npos) {
        return fail("delete-failed", os_error_text(EINVAL));
    }
    std::error_code ignored;
    std::filesystem::create_directories(trash.parent_path(), ignored);
    const auto files = trash / "files";
    const auto info = trash / "info";
    for (const auto& folder : {trash, files, info}) {
        make_private_folder(folder);
    }
    const auto own_name = bundle.filename();
    const std::string first = own_name.empty() ? std::string("Kelvopost.app") : own_name.string();
    for (unsigned number = 1;; ++number) {
        const std::string name = number == 1 ? first : fmt::format("Kelvopost {}.app", number);
        const auto target = files / name;
        struct stat status {};
        if (::lstat(target.c_str(), &status) == 0) {
            continue;
        }
        // Creating the info file first reserves the name against another program trashing
        // at the same moment, as the Trash's rules ask.
        const auto entry = info / (name + ".trashinfo");
        const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        bool wrote_entry = false;
        if (fd >= 0) {
            // Without its info file the item is still in the Trash, only not restorable.
            wrote_entry =
                write_all(fd, trash_info(bundle, std::time(nullptr)), "write-failed").has_value();
            ::close(fd);
            if (!wrote_entry) {
                (void)::unlink(entry.c_str());
            }
        }
        if (::rename(bundle.c_str(), target.c_str()) == 0) {
            return target;
        }
        const int error = errno;
        if (wrote_entry) {
            (void)::unlink(entry.c_str());
        }
        return fail("delete-failed", os_error_text(error));
    }
}

Result<std::string> trash_app(const std::filesystem::path& bundle, RemovalRecords& records,
                              const platform::RemovalSystem& system) {
    // Trashed before (a second delete_self, or a start from the Trash): moving it again would
    // leave its info file behind, and a restore would no longer bring it back.
    const auto trash = trash_home(system.database_home);
    if (lies_in_trash(bundle, trash)) {
        records.set_self_delete_requested();
        return "trash";
    }
    if (system.move_to_trash && system.move_to_trash(bundle)) {
        records.set_self_delete_requested();
        return "trash";
    }
    auto renamed = rename_into_trash(bundle, trash);
    if (renamed) {
        records.set_self_delete_requested();
        return "trash";
    }
    const auto asked = KELVO_TRY(
        run_with_timeout(Command{.program = system.trash_tool, .args = {"trash", bundle.string()}},
                         trash_tool_seconds));
    if (asked && asked->success) {
        records.set_self_delete_requested();
        return "trash";
    }
    return std::unexpected(std::move(renamed).error());
}

}  // namespace kelvo
