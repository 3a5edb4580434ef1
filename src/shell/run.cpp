#include "shell/run.h"

#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "app/command_bodies.h"
#include "app/startup.h"
#include "platform/launch.h"
#include "platform/login_item.h"
#include "shell/gtk_shell.h"

namespace kelvo {

[[noreturn]] void run() {
    // A child that exits before reading its standard input (gh, tar, npm) must give a write
    // error in the body that feeds it, not end the whole application.
    std::signal(SIGPIPE, SIG_IGN);
    // The login item exists only to be removed: nothing enables it.
    std::unique_ptr<platform::LoginItem> login_item;
    if (auto entry = platform::AutostartEntry::for_user(app_identifier)) {
        login_item = std::make_unique<platform::AutostartEntry>(std::move(*entry));
    }
    AppContext context = build_context_on_startup_thread(embedded_page_files());
    auto code = shell::run_shell(shell::ShellOptions{
        .context = std::move(context),
        .bodies = make_command_bodies(Settings::built_in(), github_options_from_environment()),
        .arguments = platform::launch_arguments(),
        .login_item = std::move(login_item),
    });
    if (!code) {
        fatal_stop(fmt::format("error while starting Kelvopost: {}",
                               code.error().detail.value_or(code.error().code)));
    }
    std::exit(*code);
}

}  // namespace kelvo
