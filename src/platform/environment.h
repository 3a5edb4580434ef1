#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::platform {

// The user's entry in the password database, when it names a home folder.
std::optional<std::string> password_database_home();

using HomeLookup = std::function<std::optional<std::string>()>;

// What the application takes from its environment. process_environment() reads it once at
// start-up and start-up passes the values down; nothing else reads these variables, and tests
// build their own.
struct Environment {
    // HOME, for the paths under the home folder (session files, the Claude app, earlier gh
    // configurations): empty when HOME is unset or empty, which takes the same names relative
    // to the working folder.
    std::filesystem::path home{};
    // The home folder the application's own folders hang from (data, cache, configuration,
    // Trash): HOME when set and not empty, else the password database's; none when neither
    // names one, so that nothing of the application's is looked for in the working folder.
    std::optional<std::filesystem::path> account_home{};
    // XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME when they hold an absolute path: XDG
    // says a relative one is invalid and ignored.
    std::optional<std::filesystem::path> xdg_data{};
    std::optional<std::filesystem::path> xdg_config{};
    std::optional<std::filesystem::path> xdg_cache{};
    // KELVOPOST_FRESH is present, with any value, the empty one too.
    bool fresh = false;
};

// The process's environment as it is now; the password database is asked only when HOME is
// unset or empty.
Environment read_environment(const HomeLookup& database_home = password_database_home);

// The process's environment, read on the first call. Start-up makes that call before any task
// thread runs, so no reading races a change.
const Environment& process_environment();

}  // namespace kelvo::platform
