#include "platform/claude_app.h"

#include <cstdlib>

#include <gio/gio.h>

namespace kelvo::platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool gio_has_claude_handler() {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("claude");
    if (handler == nullptr) {
        return false;
    }
    g_object_unref(handler);
    return true;
}

}  // namespace

ClaudeLookup claude_lookup() {
    ClaudeLookup lookup{.has_scheme_handler = gio_has_claude_handler,
                        .system_app = "/Applications/Claude.app",
                        .home = std::nullopt};
    if (const char* home = std::getenv("HOME")) {
        lookup.home = home;
    }
    return lookup;
}

bool claude_installed(const ClaudeLookup& lookup) {
    if (lookup.has_scheme_handler && lookup.has_scheme_handler()) {
        return true;
    }
    if (is_folder(lookup.system_app)) {
        return true;
    }
    const std::filesystem::path home = lookup.home.value_or("");
    return is_folder(home / "Applications/Claude.app");
}

bool claude_installed() {
    return claude_installed(claude_lookup());
}

}  // namespace kelvo::platform
