#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::platform {

struct ClaudeLookup {
    // Whether a desktop application handles the claude: scheme.
    std::function<bool()> has_scheme_handler{};
    std::filesystem::path system_app = "/Applications/Claude.app";
    // HOME; unset or empty makes the home copy a path relative to the current folder.
    std::optional<std::string> home{};
};

// The default lookup: GIO's default handler for claude:, the environment's HOME.
ClaudeLookup claude_lookup();

// Never fails: whatever cannot be examined counts as not there.
bool claude_installed(const ClaudeLookup& lookup);
bool claude_installed();

}  // namespace kelvo::platform
