#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/removal_system.h"

namespace kelvo {

// The entries of the volumes folder in the order the system lists them; none when it cannot be
// listed.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> volume_entries(
    const std::filesystem::path& volumes);

// The first volume that holds a folder (links followed) named `bundle_name`.
[[nodiscard]] std::optional<std::filesystem::path> find_volume_copy(
    const std::filesystem::path& bundle_name, const std::vector<std::filesystem::path>& entries);

// The image-path of the piece of `hdiutil info` output that lists `mount`.
[[nodiscard]] std::optional<std::string> image_path_in_info(std::string_view info,
                                                            std::string_view mount);

// The disk-image file mounted at `mount`, asked of hdiutil (20 seconds), and moved to the Trash
// at once when it can be: the answer is the file still to be trashed, or none.
[[nodiscard]] std::optional<std::filesystem::path> find_disk_image(
    const std::filesystem::path& mount, const platform::RemovalSystem& system);

// The script that detaches the image after the application has quit: "$1" the mount point,
// "$2" the image file still to move (or empty), "$3" the Trash folder.
[[nodiscard]] std::string detach_script(const std::filesystem::path& hdiutil);

}  // namespace kelvo
