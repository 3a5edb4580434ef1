/*
 * Finds the application registered for a link's scheme and launches it with that link, with a
 * separate message for text that has no scheme, a scheme without a handler and a failed launch.
 */
#include "platform/scheme_handler.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/launch_environment.h"

namespace kelvo::platform {

Result<void> open_with_scheme_handler(const std::string& link) {
    g_autofree char* scheme = g_uri_parse_scheme(link.c_str());
    if (scheme == nullptr) {
        return fail("open-failed", fmt::format("{} is not a link", link));
    }
    g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme);
    if (handler == nullptr) {
        return fail("open-failed",
                    fmt::format("no application is registered for x-scheme-handler/{}", scheme));
    }
    // A list of one on the stack that borrows the link's text, so there is nothing to free.
    GList uris{.data = const_cast<char*>(link.c_str()), .next = nullptr, .prev = nullptr};
    g_autoptr(GError) error = nullptr;
    g_autoptr(GAppLaunchContext) context = starting_launch_context();
    if (!g_app_info_launch_uris(handler, &uris, context, &error)) {
        return fail("open-failed", error != nullptr ? error->message : "cannot start the handler");
    }
    return {};
}

}  // namespace kelvo::platform
