// A GTK module that the start-up benchmark loads into each program it measures (GTK_MODULES),
// so that both are timed to the same moment, checked the same way: the first frame whose pixels
// on screen show the web view's page, that is, the view's area is no longer one colour (a page
// that has not drawn yet shows only a bare background). Each time the window has painted, the
// view's area is read back from the display; at the first such frame the module writes
// "paint <ns>\n" (CLOCK_MONOTONIC) to the descriptor named by KELVO_FIRST_PAINT_FD and stops
// the process with SIGSTOP, so its memory can be read at that moment. When the benchmark lets it
// go on, the page's load-finished follows as "load <ns>\n", if it did not come first.

#include <gtk/gtk.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool s_painted = false;
bool s_loaded = false;

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void report(const char* what, long long at) {
    const char* fd_text = std::getenv("KELVO_FIRST_PAINT_FD");
    if (fd_text == nullptr) {
        return;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %lld\n", what, at);
    if (write(std::atoi(fd_text), line, static_cast<std::size_t>(length)) != length) {
        std::perror("first paint report");
    }
}

// Whether the rectangle of the window holds more than one colour. Read in strips, so the check
// adds little to the memory it is there to measure.
bool shows_more_than_one_colour(GdkWindow* window, int x, int y, int width, int height) {
    constexpr int strip = 32;
    guchar first[4] = {};
    bool have_first = false;
    for (int top = y; top < y + height; top += strip) {
        const int rows = std::min(strip, y + height - top);
        GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, x, top, width, rows);
        if (pixels == nullptr) {
            return false;
        }
        const int channels = gdk_pixbuf_get_n_channels(pixels);
        const int stride = gdk_pixbuf_get_rowstride(pixels);
        const guchar* data = gdk_pixbuf_read_pixels(pixels);
        const int colour = std::min(channels, 3);
        for (int row = 0; row < gdk_pixbuf_get_height(pixels); ++row) {
            for (int column = 0; column < gdk_pixbuf_get_width(pixels); ++column) {
                const guchar* pixel = data + row * stride + column * channels;
                if (!have_first) {
                    std::memcpy(first, pixel, static_cast<std::size_t>(colour));
                    have_first = true;
                } else if (std::memcmp(first, pixel, static_cast<std::size_t>(colour)) != 0) {
                    g_object_unref(pixels);
                    return true;
                }
            }
        }
        g_object_unref(pixels);
    }
    return false;
}

void on_after_paint(GdkFrameClock* clock, gpointer data) {
    if (s_painted) {
        return;
    }
    const long long at = now_ns();
    auto* view = GTK_WIDGET(data);
    GdkWindow* window = gtk_widget_get_window(view);
    if (window == nullptr || !gtk_widget_get_mapped(view)) {
        return;
    }
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    // A view without a window of its own draws into its parent's, at its allocation.
    const int x = gtk_widget_get_has_window(view) ? 0 : area.x;
    const int y = gtk_widget_get_has_window(view) ? 0 : area.y;
    if (area.width <= 0 || area.height <= 0 ||
        !shows_more_than_one_colour(window, x, y, area.width, area.height)) {
        return;
    }
    s_painted = true;
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), data);
    report("paint", at);
    raise(SIGSTOP);
}

gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!WEBKIT_IS_WEB_VIEW(widget)) {
        return TRUE;
    }
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), widget);
    }
    return FALSE;  // the first view only
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    if (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1])) != WEBKIT_LOAD_FINISHED) {
        return TRUE;
    }
    if (!s_loaded) {
        s_loaded = true;
        report("load", now_ns());
    }
    return FALSE;  // the first page only
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // WebKit's own processes inherit the environment and load the module too.
    const char* name = g_get_prgname();
    if (name != nullptr && std::string_view(name).starts_with("WebKit")) {
        return;
    }
    // The signals exist once the classes do.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_load_changed, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr,
                               nullptr);
}
