#include "shell/gl_drivers.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvo::shell {

void keep_gl_drivers_out() {
    // The EGL dispatch library reads its list of driver files once, at the first EGL call of the
    // process; an empty list there leaves WebKit's window without GL, which it then does without.
    constexpr const char* drivers = "__EGL_VENDOR_LIBRARY_FILENAMES";
    std::optional<std::string> before;
    if (const char* given = std::getenv(drivers)) {
        before = given;
    }
    ::setenv(drivers, "", 1);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (before) {
        ::setenv(drivers, before->c_str(), 1);
    } else {
        ::unsetenv(drivers);
    }
}

}  // namespace kelvo::shell
