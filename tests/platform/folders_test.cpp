#include "platform/folders.h"

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"

namespace kelvo::platform {
namespace {

using test::ScopedEnv;

std::optional<std::string> database(std::optional<std::string> home) {
    return home;
}

struct HomeCase {
    const char* name;
    std::optional<std::string> env_home;  // nullopt: unset
    std::optional<std::string> database_home;
    std::optional<std::string> data_home;   // XDG_DATA_HOME; nullopt: unset
    std::optional<std::string> app_folder;  // nullopt: "no-app-folder"
};

void PrintTo(const HomeCase& c, std::ostream* out) {
    *out << c.name;
}

class AppFolder : public testing::TestWithParam<HomeCase> {};

TEST_P(AppFolder, NamesTheDataFolderFromHomeAndXdg) {
    const HomeCase& c = GetParam();
    ScopedEnv env;
    if (c.env_home) {
        env.set("HOME", *c.env_home);
    } else {
        env.unset("HOME");
    }
    if (c.data_home) {
        env.set("XDG_DATA_HOME", *c.data_home);
    } else {
        env.unset("XDG_DATA_HOME");
    }
    auto folder = app_folder("com.kelvopost.client",
                             read_environment([&] { return database(c.database_home); }));
    if (c.app_folder) {
        ASSERT_TRUE(folder.has_value()) << to_string(folder.error());
        EXPECT_EQ(folder->string(), *c.app_folder);
    } else {
        ASSERT_FALSE(folder.has_value());
        EXPECT_EQ(folder.error(), make_problem("no-app-folder", "unknown path"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFolder,
    testing::Values(
        HomeCase{"home_set", "/home/ann", "/home/db", std::nullopt,
                 "/home/ann/.local/share/com.kelvopost.client"},
        HomeCase{"home_empty_uses_database", "", "/home/db", std::nullopt,
                 "/home/db/.local/share/com.kelvopost.client"},
        HomeCase{"home_unset_uses_database", std::nullopt, "/home/db", std::nullopt,
                 "/home/db/.local/share/com.kelvopost.client"},
        HomeCase{"no_home_anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        HomeCase{"empty_home_and_no_database", "", std::nullopt, std::nullopt, std::nullopt},
        HomeCase{"xdg_data_home_wins", "/home/ann", "/home/db", "/data",
                 "/data/com.kelvopost.client"},
        HomeCase{"xdg_without_any_home", std::nullopt, std::nullopt, "/data",
                 "/data/com.kelvopost.client"},
        HomeCase{"relative_xdg_is_ignored", "/home/ann", std::nullopt, "relative/data",
                 "/home/ann/.local/share/com.kelvopost.client"},
        HomeCase{"empty_xdg_is_ignored", "/home/ann", std::nullopt, "",
                 "/home/ann/.local/share/com.kelvopost.client"}),
    [](const testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

TEST(HomeFolder, EmptyHomeFallsBackToTheRealPasswordDatabase) {
    ScopedEnv env;
    env.set("HOME", "");
    auto expected = password_database_home();
    ASSERT_TRUE(expected.has_value()) << "the test user has no password database entry";
    auto home = read_environment().account_home;
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->string(), *expected);
}

TEST(XdgFolders, ConfigAndCacheFollowTheirVariablesOrTheHomeDefaults) {
    ScopedEnv env;
    env.set("HOME", "/home/ann");
    env.unset("XDG_CONFIG_HOME");
    env.set("XDG_CACHE_HOME", "/var/cache/ann");
    const auto environment = read_environment();
    EXPECT_EQ(config_home(environment).value().string(), "/home/ann/.config");
    EXPECT_EQ(cache_home(environment).value().string(), "/var/cache/ann");
}

}  // namespace
}  // namespace kelvo::platform
