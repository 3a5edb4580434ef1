// Every way the program starts a child hands it the environment the program started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// What a launched child wrote, once it is there; empty after a minute.
std::string wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(path / "done") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    return read_file(path / "environ");
}

bool named(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// What the program changes in its own environment after start-up (a variable for WebKit's
// processes, one removed) reaches no child, and neither does the start-up notification that the
// toolkit takes for the program's own window. A desktop launch adds GIO's note of the desktop
// file it started, which is the launched application's own business.
TEST(ChildEnvironment, EveryWayOfStartingAChildGivesItTheStartingEnvironment) {
    test::TempFolder root;
    test::ScopedEnv env;
    // A desktop with one application, which writes the environment it was started with, for the
    // web's schemes and one of its own.
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_DIRS", (root / "nothing").string());
    env.set("KELVO_STARTED_WITH", "kept");
    env.set("KELVO_CHANGED_LATER", "before");
    env.set("DESKTOP_STARTUP_ID", "the-programs-own-launch");
    env.set("XDG_ACTIVATION_TOKEN", "the-programs-own-token");
    const fs::path dump = root / "dump.sh";
    std::ofstream(dump) << "#!/bin/sh\nout=\"$(dirname \"$0\")/$(printf %s \"$1\" | tr -c "
                           "'a-z' _)\"\nmkdir -p \"$out\"\ncat /proc/$$/environ > "
                           "\"$out/environ\"\ntouch \"$out/done\"\n";
    fs::permissions(dump, fs::perms::owner_all);
    fs::create_directories(root / "data/applications");
    std::ofstream(root / "data/applications/kelvo-dump.desktop")
        << "[Desktop Entry]\nType=Application\nName=Dump\nExec=" << dump.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/kelvotest;\n";
    fs::create_directories(root / "config");
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=kelvo-dump.desktop\n"
           "x-scheme-handler/kelvotest=kelvo-dump.desktop\n";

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

}  // namespace
}  // namespace kelvo::platform
