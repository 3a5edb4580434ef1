#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/task_runner.h"
#include "platform/login_item.h"
#include "support/app_handle.h"

namespace kelvo {

enum class RunEvent { ready, exit_requested, exit };

// Whether one launch argument, the program path included, is exactly "--hidden".
bool launched_hidden(std::span<const std::string> arguments);

// Runs once the event loop is ready: drops a launch-at-login registration, ends a launch made
// at login with `end_process(0)`, places the window near the top right and shows it.
void setup_app(MainWindow& window, platform::LoginItem* login_item,
               std::span<const std::string> arguments, const std::function<void(int)>& end_process);

// What the exit event does, in this order.
struct ExitHooks {
    // Asked to stop; their child processes end and the runner waits up to `stop_limit`.
    TaskRunner* tasks = nullptr;
    std::chrono::milliseconds stop_limit{std::chrono::seconds(3)};
    // How much longer the clean-up may wait for tasks that outlived `stop_limit`, before it looks
    // again at the folders they may have been writing in.
    std::chrono::milliseconds settle_limit{std::chrono::seconds(5)};
    // The exit clean-up, which acts only after a removal was requested; the function it is
    // given waits for the tasks up to `settle_limit`.
    std::function<void(AppHandle&, const std::function<void()>& await_tasks)> cleanup{};
};

// Sees every run event; acts only on the exit event, once the event loop has ended.
void on_run_event(AppHandle& app, RunEvent event, const ExitHooks& hooks);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; nothing when
// the build failed. A thread that cannot be made is a fatal stop.
std::optional<AppContext> build_context_on_startup_thread(PageFiles page_files);

// Writes the message to standard error and aborts: no clean-up runs.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace kelvo
