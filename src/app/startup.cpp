#include "app/startup.h"

#include <pthread.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace kelvo {
namespace {

constexpr size_t startup_stack_size = 8 * 1024 * 1024;

struct StartupJob {
    PageFiles page_files;
    std::optional<AppContext> context;
};

void* startup_thread_body(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    try {
        job->context.emplace(build_app_context_thread(job->page_files));
    } catch (...) {
        // Leaves no context; the caller reports it.
    }
    return nullptr;
}

}  // namespace

bool launched_hidden(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == "--hidden"; });
}

void setup_app(AppHandle& app, platform::LoginItem* login_item,
               std::span<const std::string> arguments,
               const std::function<void(int)>& end_process) {
    if (login_item != nullptr) {
        auto enabled = login_item->is_enabled();
        if (enabled && *enabled) {
            ignore_failure(login_item->disable());
        }
    }
    if (launched_hidden(arguments)) {
        end_process(0);
        return;
    }
    if (!app.has_window()) {
        return;
    }
    auto monitor = app.current_monitor();
    auto width = app.outer_width();
    if (monitor && width) {
        app.move_window(main_window_position(*monitor, *width));
    }
    app.show_window();
    app.focus_window();
}

void on_run_event(AppHandle& app, RunEvent event, const ExitHooks& hooks) {
    if (event != RunEvent::exit) {
        return;
    }
    if (hooks.tasks != nullptr) {
        (void)hooks.tasks->stop_all(hooks.stop_limit);  // what outlives the limit cannot hold us
    }
    if (hooks.cleanup) {
        hooks.cleanup(app, [&hooks] {
            if (hooks.tasks != nullptr) {
                (void)hooks.tasks->stop_all(hooks.settle_limit);
            }
        });
    }
}

AppContext build_context_on_startup_thread(PageFiles page_files) {
    StartupJob job{.page_files = page_files, .context = std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, startup_stack_size) != 0 ||
        pthread_create(&thread, &attributes, startup_thread_body, &job) != 0) {
        fatal_stop("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("failed to create the generated application context\n", stderr);
        std::exit(101);
    }
    return std::move(*job.context);
}

[[noreturn]] void fatal_stop(std::string_view message) {
    std::fputs(fmt::format("{}\n", message).c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kelvo
