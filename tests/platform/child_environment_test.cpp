// Every way the program starts a child hands it the environment the program started with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "platform/opener.h"
#include "platform/removal_system.h"
#include "platform/scheme_handler.h"
#include "support/process.h"

extern char** environ;

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// NUL-separated entries, as /proc/<pid>/environ holds them, sorted.
std::vector<std::string> entries_of(const std::string& text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\0', start), text.size());
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a launched child wrote, once it is there, and the child ended; empty after a minute.
std::string wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(path / "done") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (const std::string pid = read_file(path / "pid"); !pid.empty()) {
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    return read_file(path / "environ");
}

// A desktop with one application for the web's schemes and one of its own, made once for the
// whole process (GIO reads the desktop's folders once): the application writes the environment
// it was started with and its number into a folder named after the link it was given, then waits
// in `sleep`.
const fs::path& desktop() {
    static const test::TempFolder root;
    static const bool made = [] {
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "nothing").c_str(), 1);
        const fs::path dump = root / "dump.sh";
        std::ofstream(dump) << "#!/bin/sh\nout=\"$(dirname \"$0\")/$(printf %s \"$1\" | tr -c "
                               "'a-z' _)\"\nmkdir -p \"$out\"\ncat /proc/$$/environ > "
                               "\"$out/environ\"\necho $$ > \"$out/pid\"\ntouch \"$out/done\"\n"
                               "exec sleep 600\n";
        fs::permissions(dump, fs::perms::owner_all);
        fs::create_directories(root / "data/applications");
        std::ofstream(root / "data/applications/kelvo-dump.desktop")
            << "[Desktop Entry]\nType=Application\nName=Dump\nExec=" << dump.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/kelvotest;\n";
        fs::create_directories(root / "config");
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=kelvo-dump.desktop\n"
               "x-scheme-handler/kelvotest=kelvo-dump.desktop\n";
        return true;
    }();
    (void)made;
    return root.path();
}

// The process a start left waiting in `sleep`, once it has written its number to `file`; -1 when
// none did within a minute.
pid_t sleeping_pid(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        const std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n') {
            const auto pid = static_cast<pid_t>(std::stol(text));
            if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "sleep\n") {
                return pid;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool named(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// What the program changes in its own environment after start-up (a variable for WebKit's
// processes, one removed) reaches no child, and neither does the start-up notification that the
// toolkit takes for the program's own window. A desktop launch adds GIO's note of the desktop
// file it started, which is the launched application's own business.
TEST(ChildEnvironment, EveryWayOfStartingAChildGivesItTheStartingEnvironment) {
    const fs::path& root = desktop();
    test::ScopedEnv env;
    env.set("KELVO_STARTED_WITH", "kept");
    env.set("KELVO_CHANGED_LATER", "before");
    env.set("DESKTOP_STARTUP_ID", "the-programs-own-launch");
    env.set("XDG_ACTIVATION_TOKEN", "the-programs-own-token");

    std::vector<std::string> expected;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!named(text, "DESKTOP_STARTUP_ID") && !named(text, "XDG_ACTIVATION_TOKEN")) {
            expected.push_back(text);
        }
    }
    std::sort(expected.begin(), expected.end());
    // Kept now, as start-up keeps it before it changes anything.
    keep_starting_environment();
    env.set("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    env.set("KELVO_CHANGED_LATER", "after");
    env.unset("KELVO_STARTED_WITH");

    struct Case {
        const char* name;
        std::function<std::string()> start;
    };
    const Case cases[] = {
        {"the child runner",
         [] {
             const Command command{.program = "/bin/sh", .args = {"-c", "cat /proc/$$/environ"}};
             auto run = run_with_timeout(command, 60);
             EXPECT_TRUE(run && *run);
             return run && *run ? (*run)->stdout_text : "";
         }},
        {"the link opener",
         [&] {
             EXPECT_TRUE(open_url("https://opener"));
             return wait_for_file(root / "https___opener");
         }},
        {"the scheme handler",
         [&] {
             EXPECT_TRUE(open_with_scheme_handler("kelvotest:handler"));
             return wait_for_file(root / "kelvotest_handler");
         }},
        {"the detached script",
         [&] {
             const fs::path out = root / "detached";
             fs::create_directories(out);
             EXPECT_TRUE(start_detached(
                 {"/bin/sh", "-c", "cd \"$1\" && cat /proc/$$/environ > environ && touch done",
                  "sh", out.string()}));
             return wait_for_file(out);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = entries_of(c.start());
        std::erase_if(seen, [](const std::string& entry) {
            return named(entry, "GIO_LAUNCHED_DESKTOP_FILE") ||
                   named(entry, "GIO_LAUNCHED_DESKTOP_FILE_PID");
        });
        EXPECT_EQ(seen, expected);
    }
}

// A child gets its standard streams and nothing else of the program's, even what the program's
// libraries leave open to children (libcurl's wake-up channel is made so): a build script could
// otherwise hold or write into the program's own channels.
TEST(ChildDescriptors, EveryWayOfStartingAChildGivesItOnlyTheStandardStreams) {
    const fs::path& root = desktop();
    // Open to children, as libraries make them.
    const int file = ::open("/dev/null", O_RDONLY);
    int pair[2] = {-1, -1};
    ASSERT_GE(file, 3);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

    const std::string waits = "echo $$ > \"$1\" && exec sleep 600";
    std::vector<std::unique_ptr<Child>> runs;
    // A run of the child runner, with its record kept until the test ends.
    const auto run = [&](const std::string& name, Leftovers leftovers) {
        const fs::path pid_file = root / name;
        auto child = Child::spawn(Command{.program = "/bin/sh",
                                          .args = {"-c", waits, "sh", pid_file.string()},
                                          .leftovers = leftovers},
                                  StdinMode::null_device);
        EXPECT_TRUE(child.has_value());
        if (child) {
            runs.push_back(std::make_unique<Child>(std::move(*child)));
        }
        return pid_file;
    };
    struct Case {
        const char* name;
        std::function<fs::path()> start;
    };
    const Case cases[] = {
        {"the child runner", [&] { return run("run.pid", Leftovers::end); }},
        {"the child runner, keeping leftovers", [&] { return run("kept.pid", Leftovers::keep); }},
        {"the link opener",
         [&] {
             EXPECT_TRUE(open_url("https://descriptors"));
             return root / "https___descriptors/pid";
         }},
        {"the scheme handler",
         [&] {
             EXPECT_TRUE(open_with_scheme_handler("kelvotest:descriptors"));
             return root / "kelvotest_descriptors/pid";
         }},
        {"the detached script",
         [&] {
             EXPECT_TRUE(
                 start_detached({"/bin/sh", "-c", waits, "sh", (root / "detached.pid").string()}));
             return root / "detached.pid";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = sleeping_pid(c.start());
        ASSERT_GT(pid, 0);
        // What the loader opens while `sleep` starts goes soon; what the process inherited stays.
        std::set<std::string> open;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            open.clear();
            std::error_code error;
            for (fs::directory_iterator
                     entry(fs::path("/proc") / std::to_string(pid) / "fd", error),
                 end;
                 !error && entry != end; entry.increment(error)) {
                const auto name = entry->path().filename().string();
                if (name != "0" && name != "1" && name != "2") {
                    open.insert(name + " " + fs::read_symlink(entry->path(), error).string());
                }
            }
            std::this_thread::sleep_for(open.empty() ? 0ms : 20ms);
        } while (!open.empty() && std::chrono::steady_clock::now() < deadline);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(open, std::set<std::string>{});
    }
    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace kelvo::platform
