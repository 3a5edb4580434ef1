#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/placement.h"
#include "platform/login_item.h"
#include "support/app_handle.h"

namespace kelvo {

// The window "main" as start-up sees it; the shell implements it on the main thread.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual std::optional<MonitorGeometry> current_monitor() = 0;
    // Physical pixels, decorations included.
    virtual std::optional<std::int32_t> outer_width() = 0;
    virtual void move_to(Position physical) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};

enum class RunEvent { ready, exit_requested, exit };

// Whether one launch argument, the program path included, is exactly "--hidden".
bool launched_hidden(std::span<const std::string> arguments);

// Runs once the event loop is ready: drops a launch-at-login registration, ends a launch made
// at login with `end_process(0)`, places the window near the top right and shows it.
void setup_app(MainWindow* window, platform::LoginItem* login_item,
               std::span<const std::string> arguments, const std::function<void(int)>& end_process);

// Sees every run event; the clean-up at exit acts only after a removal was requested.
void on_run_event(AppHandle& app, RunEvent event);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_startup_thread(PageFiles page_files);

// Writes the message to standard error and aborts: no clean-up runs.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace kelvo
