#include "platform/removal_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "platform/folders.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StartDetached, RunsInItsOwnSessionOnTheNullDeviceWithoutBeingWaitedFor) {
    test::TempFolder temp;
    const fs::path script = temp / "child.sh";
    // The child waits for the test, so a start that waited for the child would never return.
    std::ofstream(script) << "while [ ! -e '" << (temp / "go").string()
                          << "' ]; do sleep 0.05; done\n"
                          << "exec 3> '" << (temp / "out.tmp").string() << "'\n"
                          << "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
                          << "echo $$ >&3; echo \"$session\" >&3\n"
                          << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                          << "echo \"$fds\" >&3\n"
                          << "echo \"$1|$2\" >&3\nexec 3>&-\nmv '" << (temp / "out.tmp").string()
                          << "' '" << (temp / "out").string() << "'\n";
    ASSERT_TRUE(start_detached({"/bin/sh", script.string(), "one arg", ""}).has_value());
    std::ofstream(temp / "go") << "";

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(temp / "out") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string out = read_text(temp / "out");
    std::istringstream lines(out);
    std::string pid, session, in, stdout_target, stderr_target, arguments;
    std::getline(lines, pid);
    std::getline(lines, session);
    std::getline(lines, in);
    std::getline(lines, stdout_target);
    std::getline(lines, stderr_target);
    std::getline(lines, arguments);
    ASSERT_FALSE(pid.empty()) << "the child did not report";
    EXPECT_EQ(session, pid) << "a session leader";
    EXPECT_NE(std::to_string(getsid(0)), session);
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(stdout_target, "/dev/null");
    EXPECT_EQ(stderr_target, "/dev/null");
    EXPECT_EQ(arguments, "one arg|");
    waitpid(std::stoi(pid), nullptr, 0);
}

TEST(StartDetached, AProgramThatCannotStartIsRunFailed) {
    EXPECT_EQ(start_detached({"/nonexistent/sh"}),
              Result<void>(fail("run-failed", "No such file or directory (os error 2)")));
    EXPECT_FALSE(start_detached({}).has_value());
}

TEST(WebViewFolders, AreTheDataFoldersWebkitAndTheCacheFolder) {
    test::ScopedEnv env;
    env.set("HOME", "/home/ann");
    env.unset("XDG_DATA_HOME");
    env.set("XDG_CACHE_HOME", "/var/cache/ann");
    auto folders = web_view_folders("com.kelvopost.client", read_environment());
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->data, "/home/ann/.local/share/com.kelvopost.client/webkit");
    EXPECT_EQ(folders->cache, "/var/cache/ann/com.kelvopost.client");

    env.unset("HOME");
    EXPECT_FALSE(
        web_view_folders("com.kelvopost.client", read_environment([] { return std::nullopt; }))
            .has_value());
}

}  // namespace
}  // namespace kelvo::platform
