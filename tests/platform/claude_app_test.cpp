#include "platform/claude_app.h"

#include <unistd.h>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

enum class Make { nothing, folder, file, link_to_folder };

struct ClaudeCase {
    const char* name;
    bool handler;
    Make system_app;
    Make home_app;
    // nullopt: HOME unset; "": HOME empty; otherwise the test's home folder.
    std::optional<std::string> home;
    bool installed;
};

void make(const fs::path& path, Make what, const fs::path& scratch) {
    fs::create_directories(path.parent_path());
    switch (what) {
        case Make::nothing:
            break;
        case Make::folder:
            fs::create_directories(path);
            break;
        case Make::file:
            std::ofstream(path) << "not an app";
            break;
        case Make::link_to_folder:
            fs::create_directories(scratch / "real.app");
            fs::create_symlink(scratch / "real.app", path);
            break;
    }
}

void PrintTo(const ClaudeCase& c, std::ostream* out) {
    *out << c.name;
}

class ClaudeInstalled : public testing::TestWithParam<ClaudeCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvo-claude-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_old_cwd = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(m_old_cwd);
        fs::remove_all(m_root);
    }

    fs::path m_root;
    fs::path m_old_cwd;
};

TEST_P(ClaudeInstalled, LooksForTheSchemeHandlerThenTheAppFolders) {
    const ClaudeCase& c = GetParam();
    const fs::path system_app = m_root / "system/Applications/Claude.app";
    make(system_app, c.system_app, m_root);
    // Without a home folder the home copy is looked up from the current folder.
    const fs::path home = c.home && !c.home->empty() ? m_root / "home" : m_root / "cwd";
    make(home / "Applications/Claude.app", c.home_app, m_root);
    fs::create_directories(m_root / "cwd");
    fs::current_path(m_root / "cwd");

    test::ScopedEnv env;
    if (c.home) {
        env.set("HOME", c.home->empty() ? std::string() : home.string());
    } else {
        env.unset("HOME");
    }
    ClaudeLookup lookup = claude_lookup(read_environment([] { return std::nullopt; }));
    lookup.has_scheme_handler = [&] { return c.handler; };
    lookup.system_app = system_app;
    EXPECT_EQ(claude_installed(lookup), c.installed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeInstalled,
    testing::Values(
        ClaudeCase{"scheme_handler", true, Make::nothing, Make::nothing, "home", true},
        ClaudeCase{"nothing", false, Make::nothing, Make::nothing, "home", false},
        ClaudeCase{"system_folder", false, Make::folder, Make::nothing, "home", true},
        ClaudeCase{"system_link_to_folder", false, Make::link_to_folder, Make::nothing, "home",
                   true},
        ClaudeCase{"only_home_folder", false, Make::nothing, Make::folder, "home", true},
        ClaudeCase{"system_plain_file", false, Make::file, Make::nothing, "home", false},
        ClaudeCase{"home_plain_file", false, Make::nothing, Make::file, "home", false},
        ClaudeCase{"home_unset_uses_current_folder", false, Make::nothing, Make::folder,
                   std::nullopt, true},
        ClaudeCase{"home_empty_uses_current_folder", false, Make::nothing, Make::folder, "", true},
        ClaudeCase{"home_unset_nothing_here", false, Make::nothing, Make::nothing, std::nullopt,
                   false}),
    [](const testing::TestParamInfo<ClaudeCase>& info) { return info.param.name; });

// GIO reads the desktop's handler registrations once per process, so this runs in a child.
TEST(ClaudeSchemeHandler, ADesktopApplicationForClaudeUrlsCounts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/kelvo-claude-gio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    std::ofstream(root / "data/applications/claude-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Claude\nExec=/bin/true %u\n"
           "MimeType=x-scheme-handler/claude;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/claude=claude-test.desktop\n";

    const auto probe = [&](bool with_handler) {
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        if (!with_handler) {
            fs::remove(root / "data/applications/claude-test.desktop");
        }
        const bool found = claude_lookup(read_environment()).has_scheme_handler();
        // The child ran this test from its start, so the folder it looked at is its own.
        fs::remove_all(root);
        std::exit(found ? 0 : 1);
    };
    EXPECT_EXIT(probe(true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(probe(false), testing::ExitedWithCode(1), "");
    fs::remove_all(root);
}

}  // namespace
}  // namespace kelvo::platform
