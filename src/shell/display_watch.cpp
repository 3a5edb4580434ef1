#include "shell/display_watch.h"

#include <poll.h>

#include <atomic>
#include <cstdlib>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace kelvo::shell {
namespace {

std::atomic<void (*)(LossRoute)> lost_handler{nullptr};

// Xlib ends the process when this returns, so it never does.
int on_x_io_error(Display*) {
    if (auto* lost = lost_handler.load()) {
        lost(LossRoute::xlib);
    }
    // A handler that returned: nothing is left that could be done safely.
    std::_Exit(1);
}

// A source on the display connection at a higher priority than GDK's events: GLib prepares and
// checks sources in priority order and goes no further once one is ready, so a connection that
// has hung up reaches this source before GDK flushes to it or reads from it.
struct HangupSource {
    GSource source;
    gpointer tag;
    int fd;
};

bool hung_up(int fd) {
    pollfd watched{.fd = fd, .events = 0, .revents = 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

gboolean hangup_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return hung_up(reinterpret_cast<HangupSource*>(source)->fd);
}

gboolean hangup_check(GSource* source) {
    auto* hangup = reinterpret_cast<HangupSource*>(source);
    return (g_source_query_unix_fd(source, hangup->tag) & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
}

gboolean hangup_dispatch(GSource*, GSourceFunc, gpointer) {
    if (auto* lost = lost_handler.load()) {
        lost(LossRoute::watch);
    }
    return G_SOURCE_REMOVE;  // the connection is gone for good
}

GSourceFuncs hangup_funcs = {
    .prepare = hangup_prepare,
    .check = hangup_check,
    .dispatch = hangup_dispatch,
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

void watch_connection(int fd) {
    GSource* source = g_source_new(&hangup_funcs, sizeof(HangupSource));
    auto* hangup = reinterpret_cast<HangupSource*>(source);
    hangup->fd = fd;
    hangup->tag = g_source_add_unix_fd(source, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

void watch_display_loss(GdkDisplay* display, void (*lost)(LossRoute route)) {
    lost_handler = lost;
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* connection = gdk_x11_display_get_xdisplay(display);
        // Replaces GDK's handler, which ends the process with _exit.
        XSetIOErrorHandler(on_x_io_error);
        watch_connection(ConnectionNumber(connection));
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        watch_connection(wl_display_get_fd(gdk_wayland_display_get_wl_display(display)));
    }
}

}  // namespace kelvo::shell
