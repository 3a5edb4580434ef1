#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// Fetches the file into a partial file beside `destination` and gives it that name only when
// its SHA-256 matches; nothing is left behind otherwise.
[[nodiscard]] Result<void> download_verified(std::string_view url, std::string_view expected_sha256,
                                             const std::filesystem::path& destination);

enum class ArchiveFormat { detect, gzip };

struct ExtractOptions {
    std::uint64_t seconds = 180;
    std::string_view code = "install-failed";  // of every failure
    ArchiveFormat format = ArchiveFormat::detect;
};

// /usr/bin/tar -xf ARCHIVE -C FOLDER; the folder must exist. Files come out owned by this
// process, without set-id bits; an archive holding anything but files, folders and links is
// refused, with what it holds removed.
[[nodiscard]] Result<void> extract_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& destination,
                                           const ExtractOptions& options = {});

}  // namespace kelvo
