#include "removal/exit_cleanup.h"

#include <system_error>

#include "removal/bundle_trash.h"
#include "removal/disk_image.h"

namespace kelvo {

std::vector<std::filesystem::path> own_folders(AppHandle& app, std::string_view identifier,
                                               const platform::HomeLookup& home) {
    std::vector<std::filesystem::path> folders;
    if (auto cache = platform::cache_home(home)) {
        folders.push_back(*cache / identifier);
    }
    if (auto web_view = platform::web_view_folders(identifier, home)) {
        folders.push_back(web_view->data);
        folders.push_back(web_view->cache);
    }
    if (auto data = app.app_folder()) {
        folders.push_back(*data);
    }
    return folders;
}

bool is_own_folder(const std::filesystem::path& folder, std::string_view identifier) {
    if (identifier.empty() || !folder.is_absolute()) {
        return false;
    }
    const auto normal = folder.lexically_normal();
    const auto name = normal.filename();
    if (name == identifier) {
        return true;
    }
    return name == "webkit" && normal.parent_path().filename() == identifier;
}

void exit_cleanup(AppHandle& app, std::string_view identifier, RemovalRecords& records,
                  const platform::RemovalSystem& system) {
    if (!records.self_delete_requested()) {
        return;
    }
    for (const auto& folder : own_folders(app, identifier, system.database_home)) {
        if (is_own_folder(folder, identifier)) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    const auto pending = records.take_pending_image_cleanup();
    if (!pending) {
        return;
    }
    std::string image_argument;
    if (pending->image) {
        std::error_code error;
        const bool present =
            std::filesystem::exists(std::filesystem::symlink_status(*pending->image, error));
        if (present && !(system.move_to_trash && system.move_to_trash(*pending->image))) {
            image_argument = pending->image->string();
        }
    }
    const auto trash_files = trash_home(system.database_home) / "files";
    if (system.start_detached) {
        (void)system.start_detached({system.shell.string(), "-c", detach_script(system.hdiutil),
                                     "sh", pending->mount.string(), image_argument,
                                     trash_files.string()});  // else the image stays mounted
    }
}

}  // namespace kelvo
