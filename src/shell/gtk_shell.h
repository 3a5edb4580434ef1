#pragma once

#include <functional>
#include <memory>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/task_runner.h"
#include "command/command_table.h"
#include "shell/bridge_script.h"
#include "support/app_handle.h"
#include "support/problem.h"

namespace kelvo::shell {

// Whether WebKitWebDriver may drive the window; only a start made for it allows it.
enum class Automation { refused, allowed };

struct ShellOptions {
    AppContext context;
    CommandTable commands;
    PageSettings page_settings{};
    // Allowed: the web view is the automation session's, and closing it ends the program.
    Automation automation = Automation::refused;
    // Runs the task commands; the run-event hook stops it at exit.
    std::shared_ptr<TaskRunner> tasks;
    // Once, on the main thread, when the event loop is ready.
    std::function<void(MainWindow&, AppHandle&)> setup;
    // Every run event, on the main thread; the exit event comes once, after the loop has ended.
    std::function<void(AppHandle&, RunEvent)> run_event;
};

// How the program ends when the connection to its display goes, as at a log-out: the run-event
// hook has seen the exit event, as after a quit, but it was no quit. GDK's own code for it.
inline constexpr int lost_display_exit_code = 1;

// Opens the display, creates the window "main" hidden with its web view, runs the event loop
// until the application exits and answers the loop's exit code. Main thread only. Should the
// display go, the exit event runs and the process ends with lost_display_exit_code.
Result<int> run_shell(ShellOptions options);

}  // namespace kelvo::shell
