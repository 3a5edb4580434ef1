// Writes the window icon as a PNG file for the desktop entry.
#include <cstdio>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/window_icon.h"

// Wraps the drawn pixels in a pixbuf and encodes them to the path given, exiting 0 when saved, 1
// when not and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    kelvo::WindowIcon icon = kelvo::draw_window_icon();
    // The pixbuf borrows the pixels and gets no destroy callback, so icon must outlive it; four
    // bytes a pixel give the row stride.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 kelvo::WindowIcon::size, kelvo::WindowIcon::size,
                                                 kelvo::WindowIcon::size * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], error->message);
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return saved ? 0 : 1;
}
