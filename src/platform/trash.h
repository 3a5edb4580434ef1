#pragma once

#include <filesystem>

namespace kelvo::platform {

// Moves the item to the desktop's Trash through GIO, which writes the entry that lets the
// desktop restore it. False when the path is not UTF-8 or GIO refuses; the reason is dropped.
bool move_to_trash(const std::filesystem::path& path);

}  // namespace kelvo::platform
