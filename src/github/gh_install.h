#pragma once

#include <filesystem>

#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The application's own gh, downloaded, verified and unpacked into DATA/tools/gh on first use.
// Installs that overlap, in this process or in another copy of the program, run one after the
// other.
[[nodiscard]] Result<std::filesystem::path> ensure_gh(const Settings& settings,
                                                      const std::filesystem::path& data);

}  // namespace kelvo
