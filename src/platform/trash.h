#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/environment.h"
#include "support/problem.h"

namespace kelvo::platform {

// The user's freedesktop Trash: data home/Trash, with "files" and "info" in it. With no home
// folder at all, ".local/share/Trash" relative to the working folder.
[[nodiscard]] std::filesystem::path trash_folder(const Environment& environment);

// Moves the item to the desktop's Trash through GIO, which writes the entry that lets the
// desktop restore it. False when the path is not UTF-8 or GIO refuses; the reason is dropped.
bool move_to_trash(const std::filesystem::path& path);

// Whether `path` lies in a Trash already, anywhere below its "files": the user's own `trash`, or
// a volume's (".Trash-UID", or "UID" in ".Trash").
[[nodiscard]] bool lies_in_trash(const std::filesystem::path& path,
                                 const std::filesystem::path& trash);

// The text of info/NAME.trashinfo for an item that came from `original` (an absolute path),
// deleted at the local time `when`.
[[nodiscard]] std::string trash_info(const std::filesystem::path& original, std::time_t when);

// Gives the name to try for the item in the Trash, counting from 1.
using TrashName = std::function<std::string(unsigned number)>;

// Moves the item into trash/files by a rename, under the first free name of `name`, with the
// matching info file, which also reserves the name. A Trash made here is private to its user.
// "delete-failed" with the rename's error text.
[[nodiscard]] Result<std::filesystem::path> rename_into_trash(const std::filesystem::path& item,
                                                              const std::filesystem::path& trash,
                                                              const TrashName& name);

}  // namespace kelvo::platform
