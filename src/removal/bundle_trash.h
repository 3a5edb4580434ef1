#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/removal_system.h"
#include "removal/removal_records.h"
#include "support/problem.h"

namespace kelvo {

// The freedesktop Trash of the user: data home/Trash, with "files" and "info" in it. With no
// home folder at all, ".local/share/Trash" relative to the working folder.
[[nodiscard]] std::filesystem::path trash_home(const platform::HomeLookup& database_home);

// Whether `path` lies in a Trash already, anywhere below its "files": the user's own `trash`, or
// a volume's (".Trash-UID", or "UID" in ".Trash").
[[nodiscard]] bool lies_in_trash(const std::filesystem::path& path,
                                 const std::filesystem::path& trash);

// The text of info/NAME.trashinfo for an item that came from `original` (an absolute path),
// deleted at the local time `when`.
[[nodiscard]] std::string trash_info(const std::filesystem::path& original, std::time_t when);

// Moves the bundle into trash/files under the first free name: its own name, then
// "Kelvopost 2.app", "Kelvopost 3.app"... with the matching info file, which also reserves the
// name. Fails with the rename's error text.
[[nodiscard]] Result<std::filesystem::path> rename_into_trash(const std::filesystem::path& bundle,
                                                              const std::filesystem::path& trash);

// Moves the bundle to the Trash: through the desktop's Trash, else by the rename above, else by
// the trash tool (60 seconds). A bundle already in a Trash stays where it is. "trash" sets the
// flag; "delete-failed" carries the rename's error, "run-failed" a trash tool that cannot be
// started.
[[nodiscard]] Result<std::string> trash_app(const std::filesystem::path& bundle,
                                            RemovalRecords& records,
                                            const platform::RemovalSystem& system);

}  // namespace kelvo
