// The helper between the program and the child of one run:
//
//   kelvopost-reaper PROGRAM ARGV0 [ARGUMENT...]
//
// with its channel to the program on descriptor 3 and the child's standard streams on 0, 1 and 2.
// As the child subreaper of what it starts, it becomes the parent of every process the child
// leaves behind, however that process detached (a second fork, setsid): ending the run ends
// exactly the processes that descend from the child, and never another. The run ends when the
// child does, when the program shuts the channel or goes away, and when the program's thread that
// started the helper ends (its parent-death signal). Single-threaded: it may fork.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/reaper_protocol.h"
#include "support/spawn_attributes.h"

extern char** environ;

namespace {

using kelvo::reaper::Message;
using kelvo::reaper::Report;

constexpr int channel = kelvo::reaper::channel_fd;

void report(Report kind, int value) {
    const Message message{.report = kind, .value = value};
    // The program may be gone; that is no reason to stop ending the run.
    (void)::send(channel, &message, sizeof message, MSG_NOSIGNAL);
}

long long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::optional<pid_t> number(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The parent in /proc/<pid>/stat: the fourth field, counted after the name's last ')', since the
// name may hold spaces and parentheses.
std::optional<pid_t> parent_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (count <= 0) {
        return std::nullopt;
    }
    std::string_view text(buffer, static_cast<std::size_t>(count));
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 4 > text.size()) {
        return std::nullopt;
    }
    text.remove_prefix(close + 4);  // ") S "
    return number(text.substr(0, text.find(' ')));
}

// Every process below this one now, by the parent each process names.
std::vector<pid_t> descendants() {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            if (const auto pid = number(entry->d_name)) {
                if (const auto parent = parent_of(*pid)) {
                    children.emplace(*parent, *pid);
                }
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{::getpid()};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

class Run {
public:
    explicit Run(int signals) : m_signals(signals) {}

    void started(pid_t child) { m_child = child; }

    // Reaps every child that has ended; true once none is left at all.
    bool reap() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                if (pid == m_child) {
                    m_status = status;
                }
                continue;
            }
            if (pid < 0 && errno == EINTR) {
                continue;
            }
            return pid < 0 && errno == ECHILD;
        }
    }

    [[nodiscard]] bool child_ended() const { return m_status.has_value(); }

    // Waits for the child's end or a request to stop; true for a stop.
    bool wait() {
        for (;;) {
            pollfd watched[2] = {{.fd = m_signals, .events = POLLIN, .revents = 0},
                                 {.fd = channel, .events = POLLIN, .revents = 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return true;
            }
            if (watched[1].revents != 0) {
                // Shut for writing, or gone: either way the program wants the run over.
                return true;
            }
            if (stop_signalled()) {
                return true;
            }
            reap();
            if (child_ended()) {
                return false;
            }
        }
    }

    // Ends every process below this one and reaps them. A process that cannot die at once (one
    // waiting on a disk) still holds its SIGKILL when the helper gives up waiting for it.
    void end_all() {
        const long long give_up = now_ms() + 10'000;
        while (!reap() && now_ms() < give_up) {
            for (const pid_t pid : descendants()) {
                ::kill(pid, SIGKILL);
            }
            pollfd watched{.fd = m_signals, .events = POLLIN, .revents = 0};
            if (::poll(&watched, 1, 10) > 0) {
                (void)stop_signalled();  // drains the notes of ended children
            }
        }
    }

    [[nodiscard]] int status() const { return m_status.value_or(-1); }

private:
    // Reads the pending signals; true when one asks to stop.
    bool stop_signalled() {
        bool stop = false;
        signalfd_siginfo info{};
        while (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            stop = stop || info.ssi_signo != SIGCHLD;
        }
        return stop;
    }

    int m_signals;
    pid_t m_child = -1;
    std::optional<int> m_status;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    ::fcntl(channel, F_SETFD, FD_CLOEXEC);
    // Blocked before the parent-death signal is asked for, so that it is never missed and never
    // ends the helper by its default action: it is read from the signal descriptor below.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&watched, signal);
    }
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
        ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        report(Report::not_started, errno);
        return 1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its signals as the program's were before this helper blocked them; a group of its own, as a
    // job of a shell has.
    kelvo::start_clean(attributes);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[1], &actions, &attributes, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        report(Report::not_started, error);
        return 1;
    }
    report(Report::started, child);
    // The streams are the child's: held here, they would keep the program reading after the run.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (const int fd : {0, 1, 2}) {
            ::dup2(null, fd);
        }
        ::close(null);
    }

    Run run(signals);
    run.started(child);
    (void)run.wait();
    run.end_all();
    report(Report::ended, run.status());
    return 0;
}
