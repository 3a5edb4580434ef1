#include "platform/login_item.h"

#include <fstream>

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvo-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
};

TEST_F(LoginItemTest, EntryLivesInTheXdgAutostartFolder) {
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (m_root / "config").string());
    auto entry = AutostartEntry::for_user("com.kelvopost.client", read_environment());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path(), m_root / "config/autostart/com.kelvopost.client.desktop");

    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", (m_root / "home").string());
    EXPECT_EQ(AutostartEntry::for_user("com.kelvopost.client", read_environment())->path(),
              m_root / "home/.config/autostart/com.kelvopost.client.desktop");
}

TEST_F(LoginItemTest, ReportsAndRemovesAnExistingEntry) {
    AutostartEntry entry(m_root, "com.kelvopost.client");
    EXPECT_EQ(entry.is_enabled(), Result<bool>(false));
    // Removing what is not there is no error.
    EXPECT_TRUE(entry.disable().has_value());

    fs::create_directories(entry.path().parent_path());
    std::ofstream(entry.path()) << "[Desktop Entry]\nExec=kelvopost --hidden\n";
    EXPECT_EQ(entry.is_enabled(), Result<bool>(true));
    EXPECT_TRUE(entry.disable().has_value());
    EXPECT_FALSE(fs::exists(entry.path()));
    EXPECT_EQ(entry.is_enabled(), Result<bool>(false));
}

TEST_F(LoginItemTest, ADanglingLinkCountsAsAnEntry) {
    AutostartEntry entry(m_root, "com.kelvopost.client");
    fs::create_directories(entry.path().parent_path());
    fs::create_symlink(m_root / "gone.desktop", entry.path());
    EXPECT_EQ(entry.is_enabled(), Result<bool>(true));
    EXPECT_TRUE(entry.disable().has_value());
    EXPECT_FALSE(fs::is_symlink(entry.path()));
}

}  // namespace
}  // namespace kelvo::platform
