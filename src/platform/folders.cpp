/*
 * Works out where the user's data, configuration and cache live, and the application's folders
 * inside them. It only builds paths: nothing here creates a folder or checks that one exists. An
 * XDG value in the Environment wins, else the default hangs from account_home, and with neither
 * the caller gets a problem.
 */
#include "platform/folders.h"

namespace kelvo::platform {
namespace {

Result<std::filesystem::path> xdg_folder(const std::optional<std::filesystem::path>& variable,
                                         const char* fallback, const Environment& environment) {
    if (variable) {
        return *variable;
    }
    if (!environment.account_home) {
        return fail("unknown-path", "unknown path");
    }
    // The fallback must stay relative: joining an absolute path would replace account_home.
    return *environment.account_home / fallback;
}

}  // namespace

Result<std::filesystem::path> data_home(const Environment& environment) {
    return xdg_folder(environment.xdg_data, ".local/share", environment);
}

Result<std::filesystem::path> config_home(const Environment& environment) {
    return xdg_folder(environment.xdg_config, ".config", environment);
}

Result<std::filesystem::path> cache_home(const Environment& environment) {
    return xdg_folder(environment.xdg_cache, ".cache", environment);
}

Result<std::filesystem::path> app_folder(std::string_view identifier,
                                         const Environment& environment) {
    auto base = data_home(environment);
    if (!base) {
        return fail("no-app-folder", base.error().detail.value_or("unknown path"));
    }
    return *base / identifier;
}

Result<WebViewFolders> web_view_folders(std::string_view identifier,
                                        const Environment& environment) {
    auto data = KELVO_TRY(app_folder(identifier, environment));
    auto cache = KELVO_TRY(cache_home(environment));
    // With account_home /home/u, no XDG values and identifier "app":
    // /home/u/.local/share/app/webkit and /home/u/.cache/app.
    return WebViewFolders{.data = data / "webkit", .cache = cache / identifier};
}

}  // namespace kelvo::platform
