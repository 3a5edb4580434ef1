#pragma once

#include <filesystem>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// Fetches the file into a partial file beside `destination` and gives it that name only when
// its SHA-256 matches; nothing is left behind otherwise.
[[nodiscard]] Result<void> download_verified(std::string_view url, std::string_view expected_sha256,
                                             const std::filesystem::path& destination);

// /usr/bin/tar -xf ARCHIVE -C FOLDER, 180 s; the folder must exist.
[[nodiscard]] Result<void> extract_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& destination);

}  // namespace kelvo
