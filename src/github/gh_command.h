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
// without GH_CONFIG_DIR for none, so that gh falls back on its default configuration, and
// without the variables that give gh a token or a host of their own (GH_TOKEN, GITHUB_TOKEN,
// GH_ENTERPRISE_TOKEN, GITHUB_ENTERPRISE_TOKEN, GH_HOST).
[[nodiscard]] Command gh_command(const std::filesystem::path& program,
                                 std::vector<std::string> args,
                                 const std::optional<std::filesystem::path>& config);

}  // namespace kelvo
