#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/removal_system.h"
#include "removal/removal_records.h"
#include "support/problem.h"

namespace kelvo {

// The installed bundle, Kelvopost.app, as `cmake --install` lays it out: the folder with the
// extension "app" whose "bin" holds the executable. A folder further up that merely ends in
// ".app" (a project called site.app with a build inside) is no bundle.
[[nodiscard]] std::optional<std::filesystem::path> find_bundle(
    const std::filesystem::path& executable);

// The body of `delete_self`: "trash" once the bundle is in the Trash, "dmg" when it runs from a
// disk image that goes when the application quits. Either way the exit clean-up then removes
// the application's own folders. "dev" when the program does not run from a bundle;
// "not-installed" for a translocated copy whose volume is gone.
[[nodiscard]] Result<std::string> delete_self(RemovalRecords& records,
                                              const platform::RemovalSystem& system);

}  // namespace kelvo
