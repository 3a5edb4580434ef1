#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/problem.h"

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

// The window shell as the rest of the program sees it: the one window "main", its page and the
// event loop. The shell implements it; tests pass a recording fake.
//
// Callable from any thread: post, emit, set_always_on_top, exit (they hop to the main thread
// and return at once), open_url and app_folder (they run on the caller's thread).
// Main thread only: evaluate and the window operations below them.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Runs the task on the main loop; dropped once the loop has ended.
    virtual void post(std::function<void()> task) = 0;
    // Sends the event with its JSON payload to every listener of the page.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
    // Sets the window "main" always-on-top; false when there is no such window.
    virtual bool set_always_on_top(bool on) = 0;
    // Ends the event loop with this code.
    virtual void exit(int code) = 0;
    // Opens an address with the desktop's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    // The application data folder, or "no-app-folder".
    virtual Result<std::filesystem::path> app_folder() = 0;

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

// "progress" with {"step":...} or {"step":...,"link":...}; the result is for callers that care.
Result<void> emit_progress(AppHandle& app, std::string_view step,
                           std::optional<std::string_view> link = std::nullopt);
void emit_step(AppHandle& app, std::string_view step);

// Keeps the window "main" above all others while it lives, when there is such a window.
class WindowPin {
public:
    explicit WindowPin(AppHandle& app) : m_app(app), m_pinned(app.set_always_on_top(true)) {}
    ~WindowPin() {
        if (m_pinned) {
            m_app.set_always_on_top(false);
        }
    }
    WindowPin(const WindowPin&) = delete;
    WindowPin& operator=(const WindowPin&) = delete;

    [[nodiscard]] bool pinned() const { return m_pinned; }

private:
    AppHandle& m_app;
    bool m_pinned;
};

}  // namespace kelvo
