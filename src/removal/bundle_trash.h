#pragma once

#include <filesystem>
#include <string>

#include "platform/removal_system.h"
#include "removal/removal_records.h"
#include "support/problem.h"

namespace kelvo {

// Moves the bundle to the Trash: through the desktop's Trash, else by a rename into the user's
// Trash under the first free name (its own, "Kelvopost.app" when it has none, then
// "Kelvopost 2.app", "Kelvopost 3.app"...), else by the trash tool (60 seconds). A bundle
// already in a Trash stays where it is.
// "trash" sets the flag; "delete-failed" carries the rename's error, "run-failed" a trash tool
// that cannot be started.
[[nodiscard]] Result<std::string> trash_app(const std::filesystem::path& bundle,
                                            RemovalRecords& records,
                                            const platform::RemovalSystem& system);

}  // namespace kelvo
