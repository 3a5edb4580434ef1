#include "platform/launch_environment.h"

#include <gio/gio.h>

#include <set>
#include <string>
#include <string_view>

#include "support/process.h"

namespace kelvo::platform {

GAppLaunchContext* starting_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    // The context copies the environment as it is now at its first change; setting every starting
    // variable and removing the others leaves it the starting one.
    std::set<std::string, std::less<>> names;
    for (const std::string& entry : starting_environment()) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        const std::string name = entry.substr(0, equals);
        g_app_launch_context_setenv(context, name.c_str(), entry.c_str() + equals + 1);
        names.insert(name);
    }
    char** now = g_get_environ();
    for (char** entry = now; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!names.contains(name)) {
            g_app_launch_context_unsetenv(context, name.c_str());
        }
    }
    g_strfreev(now);
    return context;
}

}  // namespace kelvo::platform
