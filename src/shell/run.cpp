#include "shell/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/startup.h"
#include "app/task_runner.h"
#include "platform/environment.h"
#include "platform/launch.h"
#include "platform/login_item.h"
#include "platform/removal_system.h"
#include "platform/scheme_handler.h"
#include "removal/exit_cleanup.h"
#include "shell/automation.h"
#include "shell/gl_drivers.h"
#include "shell/gtk_shell.h"
#include "support/process.h"

namespace kelvo {

int run() {
    // Children start from the environment the user gave the program; what it sets below for
    // itself and for WebKit's processes stays its own.
    keep_starting_environment();
    // Where WebKit composites on the GPU (a window driven by WebDriver), it still paints the page
    // on the processor: painting on the GPU first compiles Skia's shaders (in software where
    // there is no GPU driver), which held the first screen back by about 0.3 s and took some
    // 30 MiB for a page this small. Set before any thread starts and before WebKit's processes,
    // which inherit it; a value already set stays.
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    // A child that exits before reading its standard input (gh, tar, npm) must give a write
    // error in the body that feeds it, not end the whole application.
    std::signal(SIGPIPE, SIG_IGN);
    const auto arguments = platform::launch_arguments();
    const Settings settings = Settings::built_in();
    const bool automation = shell::automation_requested(arguments);
    // A WebDriver session can call every command the page can, delete_self among them, and any
    // local user may reach the driver's port: the product never hands its window over.
    if (automation && !settings.automation_allowed) {
        std::fputs(
            "kelvopost: --automation is refused: only the test build lets WebDriver drive "
            "its window\n",
            stderr);
        return 2;
    }
    if (!settings.automation_allowed) {
        shell::clear_inspector_variables();
    }
    // Outside a WebDriver session the window composites without the GPU (see GtkShell).
    if (!automation) {
        shell::keep_gl_drivers_out();
    }
    const platform::Environment& environment = platform::process_environment();
    // The login item exists only to be removed: nothing enables it.
    std::shared_ptr<platform::LoginItem> login_item;
    if (auto entry = platform::AutostartEntry::for_user(app_identifier, environment)) {
        login_item = std::make_shared<platform::AutostartEntry>(std::move(*entry));
    }
    std::optional<AppContext> context = build_context_on_startup_thread(embedded_page_files());
    if (!context) {
        std::fputs("failed to create the generated application context\n", stderr);
        return 101;
    }
    auto tasks = std::make_shared<TaskRunner>();
    const CommandSetup setup{
        .settings = settings,
        .github = {.fresh = environment.fresh,
                   .home = environment.home,
                   .data_home = environment.xdg_data},
        .claude = platform::claude_lookup(environment),
        .projects = {.home = environment.home, .open_link = platform::open_with_scheme_handler},
    };
    auto code = shell::run_shell(shell::ShellOptions{
        .context = std::move(*context),
        .commands = make_command_table(setup),
        .page_settings = {.github_web = setup.settings.github_web},
        .automation = automation ? shell::Automation::allowed : shell::Automation::refused,
        .tasks = tasks,
        .setup =
            [login_item, arguments](MainWindow& window, AppHandle& app) {
                setup_app(window, login_item.get(), arguments,
                          [&app](int code) { app.exit(code); });
            },
        .run_event =
            [tasks](AppHandle& app, RunEvent event) {
                on_run_event(app, event,
                             ExitHooks{
                                 .tasks = tasks.get(),
                                 .cleanup =
                                     [](AppHandle& app, const std::function<void()>& await_tasks) {
                                         exit_cleanup(app, app_identifier, removal_records(),
                                                      platform::removal_system(), await_tasks);
                                     },
                             });
            },
    });
    if (!code) {
        fatal_stop(fmt::format("error while starting Kelvopost: {}",
                               code.error().detail.value_or(code.error().code)));
    }
    if (tasks->running() > 0) {
        // The one end that skips the at-exit handlers and the runner's wait: a task that ignored
        // its stop past both limits may still touch what they would destroy, and may never end.
        std::fflush(nullptr);
        std::_Exit(*code);
    }
    return *code;
}

}  // namespace kelvo
