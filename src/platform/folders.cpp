#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace kelvo::platform {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// XDG says a relative path in these variables is invalid and must be ignored.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback,
                                         const HomeLookup& database_home = password_database_home) {
    if (auto value = environment(variable); value && std::filesystem::path(*value).is_absolute()) {
        return std::filesystem::path(*value);
    }
    auto home = home_folder(database_home);
    if (!home) {
        return fail("unknown-path", "unknown path");
    }
    return *home / fallback;
}

}  // namespace

std::optional<std::string> password_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> home_folder(const HomeLookup& database_home) {
    if (auto home = environment("HOME")) {
        return std::filesystem::path(*home);
    }
    if (auto home = database_home()) {
        return std::filesystem::path(*home);
    }
    return std::nullopt;
}

Result<std::filesystem::path> data_home(const HomeLookup& database_home) {
    return xdg_folder("XDG_DATA_HOME", ".local/share", database_home);
}

Result<std::filesystem::path> config_home() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> cache_home(const HomeLookup& database_home) {
    return xdg_folder("XDG_CACHE_HOME", ".cache", database_home);
}

Result<std::filesystem::path> app_folder(std::string_view identifier,
                                         const HomeLookup& database_home) {
    auto base = data_home(database_home);
    if (!base) {
        return fail("no-app-folder", base.error().detail.value_or("unknown path"));
    }
    return *base / identifier;
}

Result<WebViewFolders> web_view_folders(std::string_view identifier,
                                        const HomeLookup& database_home) {
    auto data = KELVO_TRY(app_folder(identifier, database_home));
    auto cache = KELVO_TRY(cache_home(database_home));
    return WebViewFolders{.data = data / "webkit", .cache = cache / identifier};
}

}  // namespace kelvo::platform
