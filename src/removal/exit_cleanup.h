#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/removal_system.h"
#include "removal/removal_records.h"
#include "support/app_handle.h"

namespace kelvo {

// The folders the application keeps outside its bundle, in the order they are removed: the
// cache folder, the web view's data and cache folders, the data folder. Those that cannot be
// named are left out.
[[nodiscard]] std::vector<std::filesystem::path> own_folders(
    AppHandle& app, std::string_view identifier, const platform::Environment& environment);

// Whether removing `folder` can only touch the application's own things: an absolute path named
// after the identifier, or the web view's folder inside one.
[[nodiscard]] bool is_own_folder(const std::filesystem::path& folder, std::string_view identifier);

// Runs when the application exits, and only after a removal was requested: removes the own
// folders, the GitHub token in the data folder first, and, for a disk image, starts the script
// that detaches it once the application has gone. A task that outlived its stop may still be
// writing in them, so after `await_tasks` has waited for the tasks the folders are looked at
// again and what is there is removed once more; what still cannot be removed stays.
void exit_cleanup(AppHandle& app, std::string_view identifier, RemovalRecords& records,
                  const platform::RemovalSystem& system,
                  const std::function<void()>& await_tasks = {});

}  // namespace kelvo
