#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo {

// A monitor in physical pixels, with its scale factor.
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

// The window "main" and its page, for the main thread only: start-up places and shows it, the
// bridge runs the page's answers and events in it. Each call stands alone; none depends on an
// earlier one. The shell implements it beside its AppHandle.
class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Runs script text in the page.
    virtual void evaluate(std::string script) = 0;
    virtual bool has_window() = 0;
    virtual std::optional<MonitorGeometry> current_monitor() = 0;
    // Physical pixels, decorations included.
    virtual std::optional<std::int32_t> outer_width() = 0;
    virtual void move_window(Position physical) = 0;
    virtual void show_window() = 0;
    virtual void focus_window() = 0;
};

}  // namespace kelvo
