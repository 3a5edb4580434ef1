#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "support/files.h"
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

// The lock of one install folder, held while a tool is downloaded and unpacked into it, so that
// installs of the same tool take turns, those of two running copies of the program as well as
// those of two commands of one: the later one waits, then finds the tool in place. The system
// lets it go with its holder, however that ends.
class InstallLock {
public:
    // Waits for the lock of `folder`, a file beside it; gives up with `code` and "stopped" when
    // the current task is asked to stop, or with `code` and the system's error text.
    [[nodiscard]] static Result<InstallLock> take(const std::filesystem::path& folder,
                                                  std::string_view code);

private:
    explicit InstallLock(UniqueFd file) : m_file(std::move(file)) {}
    UniqueFd m_file;
};

// Installs a tool from its archive so that it is either wholly there or absent: unpacks into a
// scratch folder inside `folder`, lets `complete` check (and finish, say a program's mode) what
// came out, and only then moves each top entry into `folder`, replacing what an earlier broken
// install left under that name. A failed, stopped or refused unpack leaves nothing new behind.
// The folder's lock held, any scratch folder found there is what an install killed mid-way left,
// and goes too.
[[nodiscard]] Result<void> install_archive(
    const InstallLock& held, const std::filesystem::path& archive,
    const std::filesystem::path& folder,
    const std::function<Result<void>(const std::filesystem::path& unpacked)>& complete,
    const ExtractOptions& options = {});

}  // namespace kelvo
