#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/problem.h"

namespace kelvo {

// Reading an unpacked repository without leaving it. Its links are followed only while they stay
// inside its top folder; one that leads outside, to something that is not a regular file or
// folder, or round in a circle gives "unsafe-link" with the link's path relative to the top
// folder.

// Where `relative` (a path under `top`) leads, every link on the way followed: nullopt when
// nothing is there, as for a link to a file the build has yet to make. Refuses a way out of
// `top`, even to something that does not exist.
[[nodiscard]] Result<std::optional<std::filesystem::path>> resolve_inside(
    const std::filesystem::path& top, const std::filesystem::path& relative);

// Every link under `top` leads inside it, to a regular file, a folder or nothing yet. A folder
// that cannot be listed gives "write-failed".
[[nodiscard]] Result<void> check_links(const std::filesystem::path& top);

// The regular file `relative` leads to under `top`, opened for reading; nullopt when there is
// none. Refuses a link out of `top`.
[[nodiscard]] Result<std::optional<UniqueFd>> open_repo_file(const std::filesystem::path& top,
                                                             const std::filesystem::path& relative);

// The bytes of `relative` under `top` when it leads to a regular file of at most `limit` bytes
// that can be read; nullopt otherwise. Refuses a link out of `top`.
[[nodiscard]] Result<std::optional<std::string>> read_repo_file(
    const std::filesystem::path& top, const std::filesystem::path& relative, std::uint64_t limit);

}  // namespace kelvo
