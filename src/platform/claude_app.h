#pragma once

#include <filesystem>
#include <functional>

#include "platform/environment.h"

namespace kelvo::platform {

struct ClaudeLookup {
    // Whether a desktop application handles the claude: scheme.
    std::function<bool()> has_scheme_handler{};
    std::filesystem::path system_app = "/Applications/Claude.app";
    // The environment's home; empty makes the home copy a path relative to the current folder.
    std::filesystem::path home{};
};

// The default lookup: GIO's default handler for claude:, the environment's home.
ClaudeLookup claude_lookup(const Environment& environment);

// Never fails: whatever cannot be examined counts as not there.
bool claude_installed(const ClaudeLookup& lookup);

}  // namespace kelvo::platform
