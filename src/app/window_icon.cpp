/*
 * Paints the icon by supersampling: each output pixel averages a 4 × 4 grid of points, and each
 * point takes one flat colour from the shape tests. The shapes themselves have hard edges, so the
 * smooth outline comes from the averaging alone. Shapes are described on a 48-unit canvas and
 * scaled to the 32-pixel icon, so one pixel spans 1.5 units.
 */
#include "app/window_icon.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

// Channels run from 0 to 1, and the colour is not multiplied by its alpha.
struct Colour {
    double r, g, b, a;
};

constexpr Colour transparent{0, 0, 0, 0};
constexpr Colour white{1, 1, 1, 1};
constexpr Colour dark{0x11 / 255.0, 0x11 / 255.0, 0x11 / 255.0, 1};
constexpr Colour shadow{0xc8 / 255.0, 0xc7 / 255.0, 0xc3 / 255.0, 1};

// Inside a rounded rectangle from (x0, y0) to (x1, y1) with corner radius r.
bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) {
        return false;
    }
    // Clamping finds the nearest point of the rectangle shrunk by r, which must lie within r. For
    // the 48-unit square with r = 12, (2, 2) clamps to (12, 12) at squared distance 200, over 144,
    // so it is outside; (2, 24) gives 100 and is inside. r may not exceed half of either side, or
    // the clamp limits would cross.
    const double cx = std::clamp(x, x0 + r, x1 - r);
    const double cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// The colour at a point of the mark's 48 × 48 canvas, shapes painted in order.
Colour mark_at(double x, double y) {
    // The square at (1.5, 1.5), 45 wide, radius 10.5, with a 3-unit border centred on its edge.
    if (!in_rounded_rect(x, y, 0, 0, 48, 48, 12)) {
        return transparent;
    }
    // Half the border lies on each side of the edge at 1.5, so it runs from 0 to 3, and the radius
    // 10.5 becomes 12 outside and 9 inside.
    Colour colour = in_rounded_rect(x, y, 3, 3, 45, 45, 9) ? white : dark;
    if (in_ellipse(x, y, 24, 37.5, 8, 1.75)) {
        colour = shadow;
    }
    if (in_ellipse(x, y, 24, 22, 11, 11)) {
        colour = dark;
    }
    if (in_ellipse(x, y, 20, 18, 3, 3)) {
        colour = white;
    }
    return colour;
}

}  // namespace

WindowIcon draw_window_icon() {
    constexpr int samples = 4;
    constexpr double canvas = 48.0;
    WindowIcon icon;
    for (int row = 0; row < WindowIcon::size; ++row) {
        for (int column = 0; column < WindowIcon::size; ++column) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // The 0.5 puts each sample in the middle of its cell: in column 0 the four x
                    // values run from 0.1875 to 1.3125.
                    const double x = (column + (sx + 0.5) / samples) * canvas / WindowIcon::size;
                    const double y = (row + (sy + 0.5) / samples) * canvas / WindowIcon::size;
                    const Colour c = mark_at(x, y);
                    // Weighting by alpha keeps transparent samples from darkening the edge pixels.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            const size_t at = (static_cast<size_t>(row) * WindowIcon::size + column) * 4;
            // Dividing by the summed alpha undoes the weighting. A pixel with 8 of 16 samples dark
            // and the rest transparent keeps channel value 17 and gets alpha 128. The test for
            // zero avoids 0 / 0 where no sample hit a shape.
            const auto channel = [a](double premultiplied) {
                return static_cast<std::uint8_t>(std::lround(a > 0 ? premultiplied / a * 255 : 0));
            };
            icon.rgba[at] = channel(r);
            icon.rgba[at + 1] = channel(g);
            icon.rgba[at + 2] = channel(b);
            icon.rgba[at + 3] =
                static_cast<std::uint8_t>(std::lround(a / (samples * samples) * 255));
        }
    }
    return icon;
}

}  // namespace kelvo
