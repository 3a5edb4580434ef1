#pragma once

#include <filesystem>
#include <optional>

#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The build of Node.js this program downloads from the release channel.
inline constexpr std::string_view node_platform = "linux-x64";

// The bin folder of a downloaded Node.js under "tools"/"node" that holds both "node" and "npm".
[[nodiscard]] std::optional<std::filesystem::path> find_node(
    const std::filesystem::path& app_folder);

// Where every npm run keeps its cache and other state, "tools"/"npm" in the data folder: the
// app's removal takes the data folder, and nothing of npm's may outlive it.
[[nodiscard]] std::filesystem::path npm_state_folder(const std::filesystem::path& app_folder);

// Downloads the channel's newest release, checks its digest from SHASUMS256.txt and unpacks it,
// unless one is there already. Installs overlapping within the process run one after the other.
[[nodiscard]] Result<std::filesystem::path> install_node(const std::filesystem::path& app_folder,
                                                         const Settings& settings);

[[nodiscard]] Problem node_build_missing();
[[nodiscard]] Problem node_missing_after_extract();

}  // namespace kelvo
