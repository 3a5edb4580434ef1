#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/problem.h"

namespace kelvo {

// What command bodies may ask of the application, from any thread: post, emit, set_always_on_top
// and exit hop to the main thread and return at once; open_url and app_folder run on the
// caller's thread. The shell implements it; tests pass a recording fake. The window itself is
// the main thread's alone (app/main_window.h).
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Runs the task on the main loop; dropped once the loop has ended.
    virtual void post(std::function<void()> task) = 0;
    // Sends the event with its payload to every listener of the page.
    virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
    // Sets the window "main" always-on-top; false when there is no such window.
    virtual bool set_always_on_top(bool on) = 0;
    // Ends the event loop with this code.
    virtual void exit(int code) = 0;
    // Opens an address with the desktop's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    // The application data folder, or "no-app-folder".
    virtual Result<std::filesystem::path> app_folder() = 0;
    // Main thread, in the exit event: closes the window, waits a while for the processes that
    // showed its page to end (until they have, they may still write into the application's
    // folders), then runs `then`, the rest of the event. Should the display go meanwhile, the
    // processes are ended instead and `then` still runs once, possibly from where the loss was
    // found, after which the process ends.
    virtual void close_page(const std::function<void()>& then) = 0;
};

// "progress" with {"step":...} or {"step":...,"link":...}.
void emit_progress(AppHandle& app, std::string_view step,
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
