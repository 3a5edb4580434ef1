/*
 * Carries the application through its start and its end: the context is built on a separate
 * thread, the window is placed and shown, and the exit event stops the tasks before the clean-up
 * runs. Everything acted on is passed in by the caller, and no state is kept here between calls.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/placement.h"
#include "platform/thread_with_stack.h"

namespace kelvo {

bool launched_hidden(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == "--hidden"; });
}

void setup_app(MainWindow& window, platform::LoginItem* login_item,
               std::span<const std::string> arguments,
               const std::function<void(int)>& end_process) {
    if (login_item != nullptr) {
        auto enabled = login_item->is_enabled();
        if (enabled && *enabled) {
            ignore_failure(login_item->disable());
        }
    }
    // Checked only after the login item was handled, so a hidden launch also drops the
    // registration.
    if (launched_hidden(arguments)) {
        end_process(0);
        // Keeps the window hidden even if end_process returns.
        return;
    }
    if (!window.has_window()) {
        return;
    }
    auto monitor = window.current_monitor();
    auto width = window.outer_width();
    // If either value is missing the window stays where it is, but it is still shown and focused.
    if (monitor && width) {
        window.move_window(main_window_position(*monitor, *width));
    }
    window.show_window();
    window.focus_window();
}

void on_run_event(AppHandle& app, RunEvent event, const ExitHooks& hooks) {
    if (event != RunEvent::exit) {
        return;
    }
    if (hooks.tasks != nullptr) {
        (void)hooks.tasks->stop_all(hooks.stop_limit);  // what outlives the limit cannot hold us
    }
    if (hooks.cleanup) {
        // The callback refers to hooks, so the clean-up may call it only while hooks is alive.
        // With the default limits, the two waits for tasks add up to at most 3 + 5 = 8 seconds.
        hooks.cleanup(app, [&hooks] {
            if (hooks.tasks != nullptr) {
                (void)hooks.tasks->stop_all(hooks.settle_limit);
            }
        });
    }
}

std::optional<AppContext> build_context_on_startup_thread(PageFiles page_files) {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    std::optional<AppContext> context;
    auto thread = platform::ThreadWithStack::start(stack_size, [&context, page_files] {
        // An exception that left the thread's function would terminate the process.
        try {
            context.emplace(build_app_context_thread(page_files));
        } catch (...) {
            // Leaves no context; the caller reports it.
        }
    });
    if (!thread) {
        fatal_stop("unable to create thread with 8MiB stack");
    }
    // The thread writes to the local context by reference, so it must have ended before context is
    // read or goes out of scope.
    thread->join();
    return context;
}

[[noreturn]] void fatal_stop(std::string_view message) {
    std::fputs(fmt::format("{}\n", message).c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kelvo
