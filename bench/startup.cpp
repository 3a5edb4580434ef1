// Start-up beside a minimal WebKitGTK window, and beside the same window drawing its page without
// the GPU (what compositing costs before the first screen): each program is started under a private
// Xvfb with fresh home and XDG folders and the first-paint module (bench/first_paint_module.cpp),
// which stops it once its page has loaded, has had two animation frames and the window has painted.
// Printed for each: the time from its start to that moment, and the peak resident memory of it
// and the processes it started (WebKit's) at that moment; the median of R rounds, the
// programs taking turns (each round is printed: the times vary by a few hundred milliseconds
// from round to round on a busy machine). Kelvopost is the build the tests start
// (kelvopost_loopback), whose addresses are on 127.0.0.1.
//
//   kelvo_bench_startup [--rounds R]

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measure.h"

namespace {

namespace fs = std::filesystem;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0) {
        return -1;
    }
    return pid;
}

// Xvfb on a display number of its own choosing.
struct Display {
    pid_t pid = -1;
    std::string name;
};

std::optional<Display> start_xvfb(const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0644);
    Display display;
    display.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                        {"PATH=/usr/bin:/bin"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (display.pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        return std::nullopt;
    }
    display.name = ":" + number;
    return display;
}

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat(fmt::format("/proc/{}/stat", pid));
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            const auto close_paren = text.rfind(')');
            if (close_paren == std::string::npos) {
                continue;
            }
            std::istringstream rest(text.substr(close_paren + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children[tree[i]]) {
            tree.push_back(child);
        }
    }
    return tree;
}

// The peak resident size of the process in KiB.
double peak_kib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

struct Startup {
    double seconds = 0;
    double peak_mib = 0;
};

std::optional<Startup> measure(const std::vector<std::string>& argv, const std::string& display,
                               const fs::path& scratch, const std::string& module) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    for (const char* sub : {"home", "config", "data", "cache", "run"}) {
        fs::create_directories(scratch / sub);
    }
    fs::permissions(scratch / "run", fs::perms::owner_all);
    const std::vector<std::string> environment{
        "DISPLAY=" + display,
        "HOME=" + (scratch / "home").string(),
        "XDG_CONFIG_HOME=" + (scratch / "config").string(),
        "XDG_DATA_HOME=" + (scratch / "data").string(),
        "XDG_CACHE_HOME=" + (scratch / "cache").string(),
        "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
        "XDG_DATA_DIRS=/usr/local/share:/usr/share",
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "GTK_MODULES=" + module,
        "KELVO_FIRST_PAINT_FD=3",
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out.log").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err.log").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    const long long start = monotonic_ns();
    const pid_t pid = spawn(argv, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string report;
    pollfd wait_for{fds[0], POLLIN, 0};
    while (report.find('\n') == std::string::npos && poll(&wait_for, 1, 60'000) == 1) {
        char buffer[64];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    std::optional<Startup> result;
    const auto tree = process_tree(pid);
    if (report.find('\n') != std::string::npos) {
        Startup startup;
        startup.seconds = static_cast<double>(std::stoll(report) - start) / 1e9;
        for (pid_t member : tree) {
            startup.peak_mib += peak_kib(member) / 1024.0;
        }
        result = startup;
    } else {
        std::fprintf(stderr, "%s did not report its first paint; see %s\n", argv[0].c_str(),
                     (scratch / "err.log").c_str());
    }
    for (pid_t member : tree) {
        kill(member, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::stoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: kelvo_bench_startup [--rounds R]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/kelvo-bench-startup-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    const auto display = start_xvfb(root / "xvfb.log");
    if (!display) {
        std::fprintf(stderr, "Xvfb cannot be started\n");
        return 1;
    }
    const std::string module = KELVO_FIRST_PAINT_MODULE;
    std::vector<double> ours_seconds, ours_peak, minimal_seconds, minimal_peak, plain_seconds,
        plain_peak;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto minimal =
            measure({KELVO_MINIMAL_WINDOW}, display->name, root / "minimal", module);
        const auto plain =
            measure({KELVO_MINIMAL_WINDOW, "--without-gpu"}, display->name, root / "plain", module);
        const auto ours =
            measure({KELVO_LOOPBACK_PROGRAM}, display->name, root / "kelvopost", module);
        if (!minimal || !plain || !ours) {
            ++failures;
            continue;
        }
        std::printf(
            "round %d: Kelvopost %.0f ms, %.0f MiB; minimal window %.0f ms, %.0f MiB; "
            "without GPU %.0f ms, %.0f MiB\n",
            round + 1, ours->seconds * 1000, ours->peak_mib, minimal->seconds * 1000,
            minimal->peak_mib, plain->seconds * 1000, plain->peak_mib);
        std::fflush(stdout);
        minimal_seconds.push_back(minimal->seconds);
        minimal_peak.push_back(minimal->peak_mib);
        plain_seconds.push_back(plain->seconds);
        plain_peak.push_back(plain->peak_mib);
        ours_seconds.push_back(ours->seconds);
        ours_peak.push_back(ours->peak_mib);
    }
    kill(display->pid, SIGTERM);
    waitpid(display->pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (ours_seconds.empty()) {
        return 1;
    }

    const double time = median(ours_seconds);
    const double reference_time = median(minimal_seconds);
    const double peak = median(ours_peak);
    const double reference_peak = median(minimal_peak);
    std::printf("start-up: median of %zu rounds\n", ours_seconds.size());
    std::printf("start to first drawn screen: %.4g s\n", time);
    std::printf("minimal window start to first drawn screen: %.4g s\n", reference_time);
    std::printf("peak memory at the first drawn screen: %.4g MiB\n", peak);
    std::printf("minimal window peak memory at the first drawn screen: %.4g MiB\n", reference_peak);
    // The same window drawn without the GPU: how much of the time and memory is WebKit setting up
    // GPU compositing (a GL context, shaders compiled) rather than the page or the program.
    std::printf("minimal window without GPU start to first drawn screen: %.4g s\n",
                median(plain_seconds));
    std::printf("minimal window without GPU peak memory at the first drawn screen: %.4g MiB\n",
                median(plain_peak));
    std::printf("\n");
    kelvo::bench::table_row(
        "start to first drawn screen", fmt::format("{:.0f} ms", time * 1000),
        fmt::format("a minimal WebKitGTK window: {:.0f} ms", reference_time * 1000),
        fmt::format("{:.2f}× (goal ≤ 1.05×)", time / reference_time));
    kelvo::bench::table_row("peak memory at that moment (app + WebKit processes)",
                            fmt::format("{:.0f} MiB", peak),
                            fmt::format("the minimal window: {:.0f} MiB", reference_peak),
                            fmt::format("{:.2f}× (goal ≤ 1.05×)", peak / reference_peak));
    return failures == 0 ? 0 : 1;
}
