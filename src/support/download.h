#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Installs a tool from its archive so that it is either wholly there or absent: unpacks into a
// scratch folder inside `folder`, lets `complete` check (and finish, say a program's mode) what
// came out, and only then moves each top entry into `folder`, replacing what an earlier broken
// install left under that name. A failed, stopped or refused unpack leaves nothing new behind,
// nor what an interrupted one left in its scratch folder.
[[nodiscard]] Result<void> install_archive(
    const std::filesystem::path& archive, const std::filesystem::path& folder,
    const std::function<Result<void>(const std::filesystem::path& unpacked)>& complete,
    const ExtractOptions& options = {});

}  // namespace kelvo
