#include "removal/exit_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/trash.h"
#include "removal/disk_image.h"

namespace kelvo {
namespace {

// Removes the folder, first moved aside under a name of its own in the same parent: a task still
// writing there would otherwise give a removal that walks the folder new entries as fast as it
// removes the old, and never ends. What such a task writes now lands under the old name, for
// the next pass. Answers the moved folder when it could not be removed whole.
std::optional<std::filesystem::path> remove_folder(const std::filesystem::path& folder) {
    static std::atomic<unsigned> moved_count = 0;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        return std::nullopt;
    }
    auto aside =
        folder.parent_path() /
        fmt::format(".{}.removing-{}-{}", folder.filename().string(), ::getpid(), moved_count++);
    std::filesystem::rename(folder, aside, error);
    if (error) {
        aside = folder;  // removed where it lies
    }
    std::filesystem::remove_all(aside, error);
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) {
        return aside;
    }
    return std::nullopt;
}

// The folders, the token first, and the disk image's script.
void remove_traces(AppHandle& app, std::string_view identifier, RemovalRecords& records,
                   const platform::RemovalSystem& system,
                   const std::function<void()>& await_tasks) {
    std::vector<std::filesystem::path> folders;
    // The application's own gh keeps the token in "github" of the data folder: it goes first, so
    // that whatever else stays behind, the sign-in does not.
    if (auto data = app.app_folder(); data && is_own_folder(*data, identifier)) {
        folders.push_back(*data / "github");
    }
    for (auto& folder : own_folders(app, identifier, system.environment)) {
        if (is_own_folder(folder, identifier)) {
            folders.push_back(std::move(folder));
        }
    }
    std::vector<std::filesystem::path> left;
    for (const auto& folder : folders) {
        if (auto stays = remove_folder(folder)) {
            left.push_back(std::move(*stays));
        }
    }
    // A task still writing makes a removal fail half-way or puts a folder back; once the tasks
    // have ended, whatever is there goes.
    if (await_tasks) {
        await_tasks();
    }
    for (const auto& folders_now : {folders, left}) {
        for (const auto& folder : folders_now) {
            (void)remove_folder(folder);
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
    const auto trash_files = platform::trash_folder(system.environment) / "files";
    if (system.start_detached) {
        ignore_failure(
            system.start_detached({system.shell.string(), "-c", detach_script(system.hdiutil), "sh",
                                   pending->mount.string(), image_argument,
                                   trash_files.string()}));  // else it stays mounted
    }
}

}  // namespace

std::vector<std::filesystem::path> own_folders(AppHandle& app, std::string_view identifier,
                                               const platform::Environment& environment) {
    std::vector<std::filesystem::path> folders;
    if (auto cache = platform::cache_home(environment)) {
        folders.push_back(*cache / identifier);
    }
    if (auto web_view = platform::web_view_folders(identifier, environment)) {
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
                  const platform::RemovalSystem& system, const std::function<void()>& await_tasks) {
    if (!records.self_delete_requested()) {
        return;
    }
    // WebKit's processes keep the page's storage in the data folder and write it back later: the
    // folders go once the page is closed.
    app.close_page([&] { remove_traces(app, identifier, records, system, await_tasks); });
}

}  // namespace kelvo
