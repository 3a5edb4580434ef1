/*
 * Decides whether the Claude desktop app is present by asking for a claude: scheme handler, then
 * looking for two app folders, stopping at the first hit. The lookup is passed in as data, so
 * callers can replace any of the three sources.
 */
#include "platform/claude_app.h"

#include <gio/gio.h>

namespace kelvo::platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing.
    return std::filesystem::is_directory(path, error);
}

bool gio_has_claude_handler() {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("claude");
    if (handler == nullptr) {
        return false;
    }
    // The caller owns the returned reference, so it is released here.
    g_object_unref(handler);
    return true;
}

}  // namespace

ClaudeLookup claude_lookup(const Environment& environment) {
    return ClaudeLookup{.has_scheme_handler = gio_has_claude_handler,
                        .system_app = "/Applications/Claude.app",
                        .home = environment.home};
}

bool claude_installed(const ClaudeLookup& lookup) {
    // An empty function is skipped, as calling it would throw.
    if (lookup.has_scheme_handler && lookup.has_scheme_handler()) {
        return true;
    }
    if (is_folder(lookup.system_app)) {
        return true;
    }
    return is_folder(lookup.home / "Applications/Claude.app");
}

}  // namespace kelvo::platform
