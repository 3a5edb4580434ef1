#pragma once

#include <signal.h>
#include <spawn.h>

namespace kelvo {

// A started process begins with no blocked signals and every handler at its default, whatever the
// starter blocks or ignores (the program ignores SIGPIPE), and leads a process group of its own.
inline void start_clean(posix_spawnattr_t& attributes) {
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace kelvo
