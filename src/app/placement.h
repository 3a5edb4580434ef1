#pragma once

#include <cstdint>

namespace kelvo {

// A whole monitor in physical pixels, with its scale factor.
struct MonitorGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

// Truncation toward zero, saturating at the 32-bit limits; not-a-number gives 0.
std::int32_t truncate_to_i32(double value);

// Near the top-right corner: 16 logical pixels from the right edge, 38 from the top.
Position main_window_position(const MonitorGeometry& monitor, std::int32_t outer_width);

}  // namespace kelvo
