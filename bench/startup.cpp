// Start-up beside a minimal WebKitGTK window, and with --without-gpu also beside the same window
// drawing its page without the GPU, as Kelvopost draws its own (that comparison leaves out what
// GPU compositing costs before the first screen): each program is started under a private Xvfb
// with fresh home and XDG folders and the first-paint module
// (bench/first_paint_module.cpp), which stops it at the first frame whose pixels on screen show its
// page, and then reports its page's load-finished. Printed for each: the time from its start to
// that frame and to load-finished, and the peak resident memory of it and the processes it started
// (WebKit's, and any other still alive) at that frame; each figure's median and min–max over R
// rounds, the programs taking turns, and the ratio of each round's pair (the times vary by a few
// hundred milliseconds from round to round on a busy machine). Kelvopost is the build the tests
// start (kelvopost_loopback), whose addresses are on 127.0.0.1.
//
//   kelvo_bench_startup [--rounds R] [--without-gpu]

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
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "measure.h"
#include "platform/child_processes.h"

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

using kelvo::platform::ProcessEntry;

// The process and every process below it, the process first.
std::vector<ProcessEntry> process_tree(pid_t root) {
    ProcessEntry top;
    top.pid = root;
    std::map<pid_t, std::vector<ProcessEntry>> children;
    for (auto& process : kelvo::platform::list_processes()) {
        if (process.pid == root) {
            top = process;
        } else {
            children[process.parent].push_back(std::move(process));
        }
    }
    std::vector<ProcessEntry> tree{top};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& child : children[tree[i].pid]) {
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

// The names of the processes of the tree other than its root and WebKit's own.
std::string others_alive(const std::vector<ProcessEntry>& tree) {
    std::string names;
    for (std::size_t i = 1; i < tree.size(); ++i) {
        if (!tree[i].name.empty() && !tree[i].name.starts_with("WebKit")) {
            names += (names.empty() ? "" : " ") + tree[i].name;
        }
    }
    return names;
}

struct Startup {
    double seconds = 0;       // to the first frame showing the page
    double load_seconds = 0;  // to the page's load-finished
    double peak_mib = 0;      // of the whole tree at the first frame
    std::string others;       // processes besides WebKit's alive then
};

// Reads the module's reports ("paint <ns>", "load <ns>") until the one named arrives.
std::optional<long long> await_report(int fd, std::string& pending, std::string_view what,
                                      std::map<std::string, long long>& seen) {
    for (;;) {
        for (auto newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n')) {
            std::istringstream line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            std::string name;
            long long at = 0;
            if (line >> name >> at) {
                seen[name] = at;
            }
        }
        if (auto found = seen.find(std::string(what)); found != seen.end()) {
            return found->second;
        }
        pollfd wait_for{fd, POLLIN, 0};
        if (poll(&wait_for, 1, 60'000) != 1) {
            return std::nullopt;
        }
        char buffer[128];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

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
    std::string pending;
    std::map<std::string, long long> seen;
    std::optional<Startup> result;
    std::vector<ProcessEntry> tree;
    const auto painted = await_report(fds[0], pending, "paint", seen);
    int status = 0;
    // The module stops the program right after its report: its memory is read at that frame.
    if (painted && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        tree = process_tree(pid);
        Startup startup;
        startup.seconds = static_cast<double>(*painted - start) / 1e9;
        for (const auto& member : tree) {
            startup.peak_mib += peak_kib(member.pid) / 1024.0;
        }
        startup.others = others_alive(tree);
        kill(pid, SIGCONT);
        if (const auto loaded = await_report(fds[0], pending, "load", seen)) {
            startup.load_seconds = static_cast<double>(*loaded - start) / 1e9;
            result = startup;
        }
    }
    close(fds[0]);
    tree = process_tree(pid);
    if (!result) {
        std::fprintf(stderr, "%s did not report its first frame and load-finished; see %s\n",
                     argv[0].c_str(), (scratch / "err.log").c_str());
    }
    for (const auto& member : tree) {
        kill(member.pid, SIGKILL);
    }
    waitpid(pid, &status, 0);
    return result;
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::ranges::sort(values);
    return {.median = values[values.size() / 2], .low = values.front(), .high = values.back()};
}

// One figure of both programs over the rounds: each program's median (min–max), and the ratio
// of each round's pair (median, min–max), the programs having run one after the other.
struct Figure {
    std::vector<double> ours;
    std::vector<double> reference;

    void add(double mine, double theirs) {
        ours.push_back(mine);
        reference.push_back(theirs);
    }

    Spread ratio() const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ratios.push_back(ours[i] / reference[i]);
        }
        return spread(ratios);
    }
};

std::string shown(const Spread& values, double scale, const char* unit) {
    return fmt::format("{:.0f} {} ({:.0f}–{:.0f})", values.median * scale, unit, values.low * scale,
                       values.high * scale);
}

void print_figure(const char* name, const Figure& figure, double scale, const char* unit,
                  const char* goal) {
    const auto ours = spread(figure.ours);
    const auto reference = spread(figure.reference);
    const auto ratio = figure.ratio();
    std::printf("%s: %.5g %s\n", name, ours.median * scale, unit);
    std::printf("minimal window %s: %.5g %s\n", name, reference.median * scale, unit);
    kelvo::bench::table_row(
        name, shown(ours, scale, unit),
        fmt::format("a minimal WebKitGTK window: {}", shown(reference, scale, unit)),
        fmt::format("{:.2f}× ({:.2f}–{:.2f}, {} pairs; goal {})", ratio.median, ratio.low,
                    ratio.high, figure.ours.size(), goal));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    bool without_gpu = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::stoi(argv[++i]);
        } else if (arg == "--without-gpu") {
            without_gpu = true;
        } else {
            std::fprintf(stderr, "usage: kelvo_bench_startup [--rounds R] [--without-gpu]\n");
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
    std::printf(
        "start-up: each program is timed from its start to the first frame whose pixels on "
        "screen show its page (the web view's area no longer one colour), where its memory and "
        "that of the processes it started is read, and to its page's load-finished\n");
    Figure paint, load, peak;
    Figure plain_paint, plain_load, plain_peak;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto minimal =
            measure({KELVO_MINIMAL_WINDOW}, display->name, root / "minimal", module);
        const auto plain = without_gpu ? measure({KELVO_MINIMAL_WINDOW, "--without-gpu"},
                                                 display->name, root / "plain", module)
                                       : minimal;
        const auto ours =
            measure({KELVO_LOOPBACK_PROGRAM}, display->name, root / "kelvopost", module);
        if (!minimal || !plain || !ours) {
            ++failures;
            continue;
        }
        std::printf(
            "round %d: Kelvopost %.0f ms (load-finished %.0f ms), %.0f MiB%s; minimal window "
            "%.0f ms (%.0f ms), %.0f MiB%s\n",
            round + 1, ours->seconds * 1000, ours->load_seconds * 1000, ours->peak_mib,
            ours->others.empty() ? "" : fmt::format(" (also alive: {})", ours->others).c_str(),
            minimal->seconds * 1000, minimal->load_seconds * 1000, minimal->peak_mib,
            without_gpu
                ? fmt::format("; without GPU {:.0f} ms ({:.0f} ms), {:.0f} MiB",
                              plain->seconds * 1000, plain->load_seconds * 1000, plain->peak_mib)
                      .c_str()
                : "");
        std::fflush(stdout);
        paint.add(ours->seconds, minimal->seconds);
        load.add(ours->load_seconds, minimal->load_seconds);
        peak.add(ours->peak_mib, minimal->peak_mib);
        plain_paint.add(ours->seconds, plain->seconds);
        plain_load.add(ours->load_seconds, plain->load_seconds);
        plain_peak.add(ours->peak_mib, plain->peak_mib);
    }
    kill(display->pid, SIGTERM);
    waitpid(display->pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (paint.ours.empty()) {
        return 1;
    }

    std::printf("start-up: medians of %zu rounds\n", paint.ours.size());
    print_figure("start to first frame showing the page", paint, 1000, "ms", "≤ 1.05×");
    print_figure("start to page load-finished", load, 1000, "ms", "≤ 1.0×");
    print_figure("peak memory at the first frame (app + WebKit processes)", peak, 1, "MiB",
                 "≤ 1.05×");
    if (!without_gpu) {
        return failures == 0 ? 0 : 1;
    }
    // Kelvopost draws its page without the GPU, as this window does: beside it, what is left is
    // the page and the program, not WebKit setting up GPU compositing (a GL context, shaders).
    for (const auto& [name, figure, scale, unit] :
         {std::tuple{"start to first frame showing the page", &plain_paint, 1000.0, "ms"},
          std::tuple{"start to page load-finished", &plain_load, 1000.0, "ms"},
          std::tuple{"peak memory at the first frame", &plain_peak, 1.0, "MiB"}}) {
        const auto ratio = figure->ratio();
        std::printf("minimal window without GPU %s: %s; Kelvopost %.2f× (%.2f–%.2f)\n", name,
                    shown(spread(figure->reference), scale, unit).c_str(), ratio.median, ratio.low,
                    ratio.high);
    }
    return failures == 0 ? 0 : 1;
}
