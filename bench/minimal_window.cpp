// The reference of the start-up benchmark: a minimal WebKitGTK window, the size of Kelvopost's,
// whose web view shows a page of one heading. With --without-gpu it draws the page on the
// processor instead of compositing it with the GPU.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 620, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 1 && std::string_view(argv[1]) == "--without-gpu") {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><h1>Kelvopost</h1></body></html>",
                              nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
