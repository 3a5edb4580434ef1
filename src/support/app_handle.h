#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// What command bodies may ask of the window and the page. The shell's implementation posts
// every call to the main loop; tests pass a recording fake. Callable from any thread.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends the event with its JSON payload to every web view and every listener in the shell.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
    // Sets the window "main" always-on-top; false when there is no such window.
    virtual bool set_always_on_top(bool on) = 0;
    // Ends the event loop with this code.
    virtual void exit(int code) = 0;
    // Opens an address in the default browser.
    virtual Result<void> open_url(const std::string& url) = 0;
    // The application data folder, or "no-app-folder".
    virtual Result<std::filesystem::path> app_folder() = 0;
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
