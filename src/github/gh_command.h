#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace kelvo {

// The application's own gh configuration, where both sign-ins leave the token: DATA/github.
[[nodiscard]] std::filesystem::path own_gh_config(const std::filesystem::path& data);

// A gh child whose environment is the application's own with GH_CONFIG_DIR naming `config`, or
// without GH_CONFIG_DIR for none, so that gh falls back on its default configuration.
[[nodiscard]] Command gh_command(const std::filesystem::path& program,
                                 std::vector<std::string> args,
                                 const std::optional<std::filesystem::path>& config);

}  // namespace kelvo
