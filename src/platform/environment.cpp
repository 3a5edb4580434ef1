/*
 * Reads the environment variables and home folder that the program depends on into one Environment
 * value. The password database is consulted only when HOME is unset or empty, and the process-wide
 * copy is filled once, on first use.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelvo::platform {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    auto value = variable(name);
    // An empty or relative value counts as unset.
    if (!value || !std::filesystem::path(*value).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::string> password_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return of 0 with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text is copied before that goes away.
    return std::string(found->pw_dir);
}

Environment read_environment(const HomeLookup& database_home) {
    Environment environment;
    environment.home = variable("HOME").value_or("");
    // Only account_home takes the fallback; home stays empty when HOME gives nothing.
    if (!environment.home.empty()) {
        environment.account_home = environment.home;
    } else if (auto home = database_home(); home && !home->empty()) {
        environment.account_home = std::filesystem::path(*home);
    }
    environment.xdg_data = absolute_variable("XDG_DATA_HOME");
    environment.xdg_config = absolute_variable("XDG_CONFIG_HOME");
    environment.xdg_cache = absolute_variable("XDG_CACHE_HOME");
    // Presence alone counts, even with an empty value.
    environment.fresh = variable("KELVOPOST_FRESH").has_value();
    return environment;
}

const Environment& process_environment() {
    // Later changes to the environment are not seen through this reference.
    static const Environment environment = read_environment();
    return environment;
}

}  // namespace kelvo::platform
