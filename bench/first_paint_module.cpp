// A GTK module that the start-up benchmark loads into each program it measures (GTK_MODULES),
// so that both are stopped at the same moment the same way: once a web view's page has loaded,
// has had two animation frames, and the window has painted after them. It then writes the time
// (CLOCK_MONOTONIC, nanoseconds) to the descriptor named by KELVO_FIRST_PAINT_FD and stops the
// process with SIGSTOP, so its memory can be read before it is ended.

#include <gtk/gtk.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool s_reported = false;

void report() {
    if (s_reported) {
        return;
    }
    s_reported = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd_text = std::getenv("KELVO_FIRST_PAINT_FD");
    if (fd_text != nullptr) {
        const int fd = std::atoi(fd_text);
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "%lld\n",
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        if (write(fd, line, static_cast<std::size_t>(length)) != length) {
            std::perror("first paint report");
        }
        close(fd);
    }
    raise(SIGSTOP);
}

void on_after_paint(GdkFrameClock*, gpointer) {
    report();
}

void on_frames_rendered(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(view, result, &error)) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (clock == nullptr) {
        report();
        return;
    }
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    if (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1])) != WEBKIT_LOAD_FINISHED) {
        return TRUE;
    }
    static const char frames[] =
        "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true))));";
    webkit_web_view_call_async_javascript_function(view, frames, -1, nullptr, "kelvo-bench",
                                                   nullptr, nullptr, on_frames_rendered, nullptr);
    return FALSE;  // the first page only
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // WebKit's own processes inherit the environment and load the module too.
    const char* name = g_get_prgname();
    if (name != nullptr && std::string_view(name).starts_with("WebKit")) {
        return;
    }
    // The signal exists once the class does.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_load_changed, nullptr, nullptr);
}
