#include "measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

extern char** environ;

namespace kelvo::bench {

std::optional<ChildRun> run_child(const std::vector<std::string>& argv, Output output,
                                  const std::filesystem::path& folder) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (output == Output::kept && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::kept) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    ChildRun run;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output == Output::kept) {
        ::close(pipe_fds[1]);
    }
    if (spawned != 0) {
        if (output == Output::kept) {
            ::close(pipe_fds[0]);
        }
        return std::nullopt;
    }
    if (output == Output::kept) {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return std::nullopt;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kib = static_cast<double>(usage.ru_maxrss);  // KiB on Linux
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::optional<TreeOptions> parse_tree_options(int argc, char** argv, TreeOptions defaults) {
    TreeOptions options = std::move(defaults);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep") {
            options.keep = true;
            continue;
        }
        if (i + 1 == argc || (arg != "--folder" && arg != "--files" && arg != "--megabytes")) {
            std::fprintf(stderr, "unknown argument or missing value: %s\n", arg.c_str());
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--folder") {
            options.folder = value;
        } else {
            std::size_t& number = arg == "--files" ? options.files : options.megabytes;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || end != value.data() + value.size()) {
                std::fprintf(stderr, "not a number: %s %s\n", arg.c_str(), value.c_str());
                return std::nullopt;
            }
        }
    }
    return options;
}

std::optional<SizeOptions> parse_size_options(int argc, char** argv, SizeOptions defaults,
                                              const char* program) {
    SizeOptions options = defaults;
    bool usable = argc % 2 == 1;
    for (int i = 1; usable && i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const std::string_view value = argv[i + 1];
        std::size_t number = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        usable = error == std::errc{} && end == value.data() + value.size() && number > 0;
        if (arg == "--megabytes") {
            options.megabytes = number;
        } else if (arg == "--rounds") {
            options.rounds = static_cast<int>(number);
        } else {
            usable = false;
        }
    }
    if (!usable) {
        std::fprintf(stderr, "usage: %s [--megabytes M] [--rounds R]\n", program);
        return std::nullopt;
    }
    return options;
}

std::string own_program() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(self, static_cast<std::size_t>(length));
}

std::optional<std::pair<double, int>> peak_kib_of(const std::vector<std::string>& argv) {
    std::vector<std::string> command{
        (std::filesystem::path(own_program()).parent_path() / "kelvo_bench_peak").string()};
    command.insert(command.end(), argv.begin(), argv.end());
    const auto run = run_child(command, Output::kept);
    double kib = 0;
    int code = -1;
    if (!run || run->exit_code != 0 ||
        std::sscanf(run->output.c_str(), "%lf %d", &kib, &code) != 2) {
        return std::nullopt;
    }
    return std::pair{kib, code};
}

std::uint64_t warm_tree(const std::filesystem::path& folder) {
    std::uint64_t bytes = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                   in.gcount() > 0) {
                bytes += static_cast<std::uint64_t>(in.gcount());
            }
        }
    }
    return bytes;
}

void figure(const std::string& name, double value, const char* unit) {
    std::printf("%s: %.4g %s\n", name.c_str(), value, unit);
}

void table_row(const std::string& work, const std::string& ours, const std::string& reference,
               const std::string& ratio) {
    std::printf("| %s | %s | %s | %s |\n", work.c_str(), ours.c_str(), reference.c_str(),
                ratio.c_str());
}

}  // namespace kelvo::bench
