/*
 * Launches the default handler through GIO with the program's starting environment, and reports
 * GIO's error as a problem.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include "platform/launch_environment.h"

namespace kelvo::platform {

Result<void> open_url(const std::string& url) {
    GError* error = nullptr;
    g_autoptr(GAppLaunchContext) context = starting_launch_context();
    if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) {
        // Copied first, because g_clear_error frees the text.
        std::string message = error != nullptr ? error->message : "cannot open";
        g_clear_error(&error);
        return fail("open-failed", message);
    }
    return {};
}

}  // namespace kelvo::platform
