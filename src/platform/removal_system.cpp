/*
 * Connects the application's removal of itself to the real system. The table handed out wraps the
 * free functions and holds a copy of the process environment, while its paths keep the header's
 * defaults. Starting a detached child is the delicate part: the argument and environment arrays
 * borrow their strings, and descriptors, signals and session are all settled before the spawn.
 */
#include "platform/removal_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/trash.h"
#include "support/os_error.h"
#include "support/process.h"

namespace kelvo::platform {

RemovalSystem removal_system() {
    return RemovalSystem{
        .executable_path = [] { return executable_path(); },
        .move_to_trash = [](const std::filesystem::path& path) { return move_to_trash(path); },
        .start_detached = [](const std::vector<std::string>& argv) { return start_detached(argv); },
        .environment = process_environment(),
    };
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

Result<void> start_detached(const std::vector<std::string>& argv) {
    // Without this, pointers.front() below would be the closing null and no program would be
    // named.
    if (argv.empty()) {
        return fail("run-failed", os_error_text(EINVAL));
    }
    std::vector<char*> pointers;
    for (const auto& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    std::vector<std::string> environment = starting_environment();
    std::vector<char*> environment_pointers;
    for (auto& entry : environment) {
        // These point into the strings of `environment`, which must stay unchanged until
        // posix_spawn returns.
        environment_pointers.push_back(entry.data());
    }
    environment_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    // Nothing else of the application's: libraries make descriptors without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session: the end of the application, and of its process group, leaves it running.
    // The application ignores SIGPIPE, which a child would inherit.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The flags switch the settings on: without POSIX_SPAWN_SETSIGDEF the signal set stored above
    // would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
    // without searching PATH.
    const int error = posix_spawn(&pid, pointers.front(), &actions, &attributes, pointers.data(),
                                  environment_pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return fail("run-failed", os_error_text(error));
    }
    return {};
}

}  // namespace kelvo::platform
