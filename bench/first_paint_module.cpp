// A GTK module that the start-up benchmark loads into each program it measures (GTK_MODULES),
// so that both are timed to the same moment, checked the same way: the first frame whose pixels
// on screen show the web view's page, that is, the view's area is no longer one colour (a page
// that has not drawn yet shows only a bare background). Each time the window has painted, the
// view's area is read back from the display through shared memory; at the first such frame the
// module writes "paint <ns>\n" (CLOCK_MONOTONIC) to the descriptor named by KELVO_FIRST_PAINT_FD
// and stops the process with SIGSTOP, so its memory can be read at that moment. When the benchmark
// lets it go on, the page's load-finished follows as "load <ns>\n", if it did not come first.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Strips of the screen that the X server writes straight into memory shared with the program,
// one buffer for every strip of every frame. The check runs in the program it measures, before
// each frame that still shows one colour, and the app draws more such frames than the minimal
// window: reading each frame as a fresh image, converted on the way, cost the app several times
// what it cost the window. Strips keep the check's memory small beside the memory it measures. The
// segment is never detached: the process is killed once measured, and the kernel frees it then.
class StripReader {
public:
    static constexpr int rows = 32;

    // Whether the rectangle of `window` (a viewable top-level window) holds more than one colour.
    // Nothing when the X server cannot share memory or the window cannot be read.
    std::optional<bool> more_than_one_colour(GdkWindow* window, int x, int y, int width,
                                             int height) {
        if (height < rows || !ready_for(window, width)) {
            return std::nullopt;
        }
        const XID xid = GDK_WINDOW_XID(window);
        GdkDisplay* display = gdk_window_get_display(window);
        std::optional<std::uint32_t> first;
        for (int top = y; top < y + height; top += rows) {
            // The last strip ends at the rectangle's bottom, overlapping the one before.
            const int read_at = std::min(top, y + height - rows);
            gdk_x11_display_error_trap_push(display);
            const bool read = XShmGetImage(m_display, xid, m_image, x, read_at, AllPlanes) != 0;
            if (gdk_x11_display_error_trap_pop(display) != 0 || !read) {
                return std::nullopt;
            }
            for (int row = 0; row < rows; ++row) {
                const auto* line = reinterpret_cast<const std::uint32_t*>(
                    m_image->data + static_cast<std::ptrdiff_t>(row) * m_image->bytes_per_line);
                for (int column = 0; column < width; ++column) {
                    const std::uint32_t colour = line[column] & m_colour_bits;
                    if (!first) {
                        first = colour;
                    } else if (colour != *first) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

private:
    bool ready_for(GdkWindow* window, int width) {
        if (m_image != nullptr) {
            return m_image->width == width;
        }
        if (m_failed) {
            return false;
        }
        m_failed = true;
        m_display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
        XWindowAttributes attributes{};
        if (!XShmQueryExtension(m_display) ||
            XGetWindowAttributes(m_display, GDK_WINDOW_XID(window), &attributes) == 0) {
            return false;
        }
        m_image =
            XShmCreateImage(m_display, attributes.visual, static_cast<unsigned>(attributes.depth),
                            ZPixmap, nullptr, &m_segment, static_cast<unsigned>(width), rows);
        if (m_image == nullptr || m_image->bits_per_pixel != 32) {
            return false;
        }
        m_segment.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * rows,
                   IPC_CREAT | 0600);
        if (m_segment.shmid < 0) {
            return false;
        }
        m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        // Removed now, freed when both sides have let go, however the program ends.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        m_segment.readOnly = False;
        if (m_segment.shmaddr == reinterpret_cast<char*>(-1) ||
            XShmAttach(m_display, &m_segment) == 0) {
            return false;
        }
        XSync(m_display, False);
        m_colour_bits = static_cast<std::uint32_t>(m_image->red_mask | m_image->green_mask |
                                                   m_image->blue_mask);
        m_failed = false;
        return true;
    }

    Display* m_display = nullptr;
    XShmSegmentInfo m_segment{};
    XImage* m_image = nullptr;
    std::uint32_t m_colour_bits = 0;
    bool m_failed = false;
};

StripReader s_reader;

// The same check through GDK, where the X server cannot share memory.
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
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    // The view's area within its top-level window, which is a native window of its own.
    GdkWindow* toplevel = gdk_window_get_toplevel(window);
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y)) {
        return;
    }
    const auto shown = s_reader.more_than_one_colour(toplevel, x, y, area.width, area.height);
    if (!(shown ? *shown : shows_more_than_one_colour(toplevel, x, y, area.width, area.height))) {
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
