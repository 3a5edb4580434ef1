#pragma once

#include <gdk/gdk.h>

#include "shell/exit_pass.h"

namespace kelvo::shell {

// Runs `lost` when the connection to the display ends, as it does at a log-out: on X11 from
// Xlib's I/O error path, and on X11 and Wayland from a watch on the connection that the main loop
// looks at before GDK reads from it. GDK would otherwise end the process there at once, leaving
// no room for the exit clean-up. `lost` is called on the main thread, while the display cannot be
// used; from the watch at most once, and it may return there; from Xlib it must end the process
// itself. Called once, on the main thread, after GTK has opened the display.
void watch_display_loss(GdkDisplay* display, void (*lost)(LossRoute route));

}  // namespace kelvo::shell
