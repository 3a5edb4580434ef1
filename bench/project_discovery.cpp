// Generates a home folder with 10,000 AI-assistant session files (unless told otherwise) and
// times the local project search over it: find_project_folder for a repository with no local
// checkout (the 200 newest sessions read, then the developer folders) and for one whose session
// is the sixth newest, and the projects list's current-project search, which reads at most five.
// Beside each time it prints how many session files were opened (counted from outside with inotify)
// and the ratio to a reference run that only collects and sorts the session files, the part every
// search must do.
//
//   kelvo_bench_projects [--folder PATH] [--files N] [--rounds R] [--keep]

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "projects/project_folder.h"
#include "projects/project_list.h"
#include "projects/session_files.h"

namespace {

namespace fs = std::filesystem;

struct Config {
    fs::path folder;
    std::size_t files = 10'000;
    int rounds = 5;
    bool keep = false;
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void make_checkout(const fs::path& folder, const std::string& owner_and_name) {
    write(folder / ".git/config",
          fmt::format("[core]\n\tbare = false\n[remote \"origin\"]\n\turl = "
                      "git@github.com:{}.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
                      owner_and_name));
}

// A session as the assistants write it: a few lines before and after the one that records the
// working folder, some of them long.
std::string session_text(std::mt19937_64& random, const std::optional<fs::path>& cwd, bool codex) {
    std::uniform_int_distribution<int> lines(10, 40);
    std::uniform_int_distribution<int> length(100, 4000);
    std::string text;
    if (!cwd) {
        text += R"({"type":"summary","summary":"No folder recorded"})";
        text += '\n';
    } else if (codex) {
        text += fmt::format(R"({{"type":"session_meta","payload":{{"id":"x","cwd":"{}"}}}})",
                            cwd->string());
        text += '\n';
    } else {
        text += R"({"type":"summary","summary":"Landing page","leafUuid":"0"})";
        text += '\n';
        text += fmt::format(R"({{"type":"user","cwd":"{}","message":{{"role":"user"}}}})",
                            cwd->string());
        text += '\n';
    }
    for (int i = lines(random); i > 0; --i) {
        text += fmt::format(R"({{"type":"assistant","message":{{"text":"{}"}}}})",
                            std::string(static_cast<std::size_t>(length(random)), 'w'));
        text += '\n';
    }
    return text;
}

void set_time(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// 80 % of the files under .claude/projects (100 per project folder), the rest in Codex's date
// folders; their folders lie in 20 checkouts of other repositories. The five newest record no
// folder; the sixth names the repository "bench/newest", so the current-project search gives up
// just before it. Developer folders hold 60 further checkouts, none of them wanted.
void generate(const Config& config) {
    std::mt19937_64 random(7);
    const fs::path home = config.folder / "home";
    std::vector<fs::path> checkouts;
    for (int i = 0; i < 20; ++i) {
        checkouts.push_back(home / "work" / fmt::format("site-{}", i));
        make_checkout(checkouts.back(), fmt::format("bench/site-{}", i));
    }
    make_checkout(home / "work/newest", "bench/newest");
    fs::create_directories(home / "work/newest/src");
    for (const char* developer : {"Projects", "code", "dev"}) {
        for (int i = 0; i < 20; ++i) {
            make_checkout(home / developer / fmt::format("group-{}", i % 4) / fmt::format("p{}", i),
                          fmt::format("bench/{}-{}", developer, i));
        }
    }
    std::uniform_int_distribution<std::size_t> pick(0, checkouts.size() - 1);
    std::uniform_int_distribution<long> nanos(0, 999'999'999);
    const std::size_t claude_files = config.files * 8 / 10;
    for (std::size_t i = 0; i < config.files; ++i) {
        const bool codex = i >= claude_files;
        const fs::path file =
            codex ? home / ".codex/sessions/2025" / fmt::format("{:02}", 1 + i % 12) /
                        fmt::format("{:02}", 1 + i % 28) / fmt::format("rollout-{}.jsonl", i)
                  : home / ".claude/projects" / fmt::format("-work-project-{}", i / 100) /
                        fmt::format("{}.jsonl", i);
        const bool newest = i == config.files / 2;
        const bool blank = i >= config.files / 2 + 1 && i <= config.files / 2 + 5;
        std::optional<fs::path> cwd = checkouts[pick(random)];
        std::int64_t seconds = 1'700'000'000 + static_cast<std::int64_t>(i % 5000);
        if (newest) {
            cwd = home / "work/newest/src";
            seconds = 1'800'000'000;
        } else if (blank) {
            cwd.reset();
            seconds = 1'800'000'000 + static_cast<std::int64_t>(i);
        }
        write(file, session_text(random, cwd, codex));
        set_time(file, seconds, nanos(random));
    }
}

// Counts the session files opened below the watched folders.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& home) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const char* top : {".claude/projects", ".codex/sessions"}) {
            watch(home / top);
            for (const auto& entry : fs::recursive_directory_iterator(home / top)) {
                if (entry.is_directory()) {
                    watch(entry.path());
                }
            }
        }
    }
    ~OpenCounter() { ::close(m_fd); }

    // Session files opened since the last call; -1 when the kernel dropped events.
    long take() {
        long opened = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0) {
                return opened;
            }
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    opened = -1;
                } else if (opened >= 0 && (event->mask & IN_ISDIR) == 0 && event->len > 0) {
                    ++opened;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    void watch(const fs::path& folder) { (void)inotify_add_watch(m_fd, folder.c_str(), IN_OPEN); }

    int m_fd;
};

struct Figure {
    double seconds = 0;
    long opened = 0;
};

Figure measure(int rounds, OpenCounter& counter, const std::function<void()>& work) {
    Figure figure{.seconds = 1e30, .opened = 0};
    (void)counter.take();
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        figure.seconds = std::min(
            figure.seconds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        figure.opened = counter.take();  // every round opens the same files
    }
    return figure;
}

void report(const char* name, const Figure& figure, const Figure& reference,
            const std::string& answer) {
    std::printf("%-44s %9.2f ms  %5.2fx reference  %5ld session files opened  -> %s\n", name,
                figure.seconds * 1e3, figure.seconds / reference.seconds, figure.opened,
                answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--folder") {
            config.folder = next();
        } else if (arg == "--files") {
            config.files = std::stoul(next());
        } else if (arg == "--rounds") {
            config.rounds = std::stoi(next());
        } else if (arg == "--keep") {
            config.keep = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const bool made_folder = config.folder.empty();
    if (made_folder) {
        config.folder =
            fs::temp_directory_path() / fmt::format("kelvo-bench-projects-{}", ::getpid());
    }
    if (!fs::exists(config.folder / ".generated")) {
        std::printf("generating %zu session files under %s\n", config.files, config.folder.c_str());
        generate(config);
        std::ofstream(config.folder / ".generated") << "";
    }
    const fs::path home = config.folder / "home";
    const kelvo::LocalSearch where{.home = home, .host = "github.com"};
    OpenCounter counter(home);

    std::size_t collected = 0;
    const Figure reference = measure(config.rounds, counter,
                                     [&] { collected = kelvo::newest_session_files(home).size(); });
    std::printf("%zu session files, warm cache, best of %d rounds\n", collected, config.rounds);
    report("collect and sort (reference)", reference, reference,
           fmt::format("{} files", collected));

    std::optional<fs::path> found;
    const auto folder_text = [&] { return found ? found->string() : std::string("none"); };
    Figure figure = measure(config.rounds, counter, [&] {
        found = kelvo::find_project_folder(where, "bench", "no-checkout");
    });
    report("find_project_folder, no local checkout", figure, reference, folder_text());
    figure = measure(config.rounds, counter,
                     [&] { found = kelvo::find_project_folder(where, "bench", "newest"); });
    report("find_project_folder, sixth newest session", figure, reference, folder_text());

    const std::vector<kelvo::ProjectEntry> listed{{.owner = "bench", .name = "newest"}};
    std::optional<std::string> current;
    figure =
        measure(config.rounds, counter, [&] { current = kelvo::current_project(where, listed); });
    report("current project, five newest without folder", figure, reference,
           current.value_or("none"));

    if (made_folder && !config.keep) {
        fs::remove_all(config.folder);
    }
    return 0;
}
