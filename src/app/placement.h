#pragma once

#include <cstdint>

#include "app/main_window.h"

namespace kelvo {

// Truncation toward zero, saturating at the 32-bit limits; not-a-number gives 0.
std::int32_t truncate_to_i32(double value);

// Near the top-right corner: 16 logical pixels from the right edge, 38 from the top.
Position main_window_position(const MonitorGeometry& monitor, std::int32_t outer_width);

}  // namespace kelvo
