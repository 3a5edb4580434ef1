#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

// The default window icon: 32 × 32 RGBA, 8 bits per channel, rows from the top.
struct WindowIcon {
    static constexpr int size = 32;
    std::array<std::uint8_t, size * size * 4> rgba{};
};

// The brand mark (a white rounded square with a dark border, a black ball with a white
// highlight and a grey shadow) on a transparent background.
WindowIcon draw_window_icon();

}  // namespace kelvo
