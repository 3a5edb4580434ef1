#include "shell/gl_drivers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* drivers = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Each test runs in a process of its own, which has made no EGL call before this one.
TEST(KeepGlDriversOut, LeavesNoDriverAndTheEnvironmentAsItWas) {
    ::unsetenv(drivers);
    kelvo::shell::keep_gl_drivers_out();
    EXPECT_EQ(std::getenv(drivers), nullptr) << "the processes it starts must find their drivers";
    EXPECT_EQ(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
              EGL_NO_DISPLAY);

    ::setenv(drivers, "/etc/glvnd/egl_vendor.d/10_own.json", 1);
    kelvo::shell::keep_gl_drivers_out();
    EXPECT_STREQ(std::getenv(drivers), "/etc/glvnd/egl_vendor.d/10_own.json");
    ::unsetenv(drivers);
}

}  // namespace
