/*
 * Works out the top-left corner of a window in physical pixels from the monitor's geometry and the
 * window's outer width. The logical margins are scaled and truncated to integers first, then
 * combined with wrapping arithmetic, so extreme sizes give an odd position instead of undefined
 * behaviour.
 */
#include "app/placement.h"

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

// Signed 32-bit arithmetic that wraps instead of overflowing.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The limits are checked before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

Position main_window_position(const MonitorGeometry& monitor, std::int32_t outer_width) {
    const std::int32_t margin = truncate_to_i32(16.0 * monitor.scale);
    const std::int32_t top = truncate_to_i32(38.0 * monitor.scale);
    // With a monitor at (0, 0), 1920 wide at scale 1.5, and a window 400 wide, margin is 24 and
    // top is 57, so x is 1920 - 424 = 1496 and y is 57.
    return Position{
        .x = wrap_sub(wrap_add(monitor.x, monitor.width), wrap_add(outer_width, margin)),
        .y = wrap_add(monitor.y, top),
    };
}

}  // namespace kelvo
