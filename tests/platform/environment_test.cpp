#include "platform/environment.h"

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"

namespace kelvo::platform {
namespace {

using test::ScopedEnv;
using Value = std::optional<std::string>;
using Path = std::optional<std::filesystem::path>;

void put(ScopedEnv& env, const char* name, const Value& value) {
    if (value) {
        env.set(name, *value);
    } else {
        env.unset(name);
    }
}

struct EnvironmentCase {
    const char* name;
    Value fresh, home, data_home;
    Value database;
    bool expected_fresh;
    std::filesystem::path expected_home;
    Path expected_account_home;
    Path expected_data_home;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ReadEnvironment, TakesEachVariableByItsRule) {
    const EnvironmentCase& c = GetParam();
    ScopedEnv env;
    put(env, "KELVOPOST_FRESH", c.fresh);
    put(env, "HOME", c.home);
    put(env, "XDG_DATA_HOME", c.data_home);
    const Environment read = read_environment([&] { return c.database; });
    EXPECT_EQ(read.fresh, c.expected_fresh);
    EXPECT_EQ(read.home, c.expected_home);
    EXPECT_EQ(read.account_home, c.expected_account_home);
    EXPECT_EQ(read.xdg_data, c.expected_data_home);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEnvironment,
    testing::Values(
        EnvironmentCase{"nothing_set", {}, {}, {}, {}, false, "", {}, {}},
        EnvironmentCase{"fresh_empty_counts", "", "/h", "", {}, true, "/h", "/h", {}},
        EnvironmentCase{"fresh_with_a_value", "1", "/h", "/d", {}, true, "/h", "/h", "/d"},
        EnvironmentCase{
            "no_fresh", {}, "/home/ann", "/xdg", {}, false, "/home/ann", "/home/ann", "/xdg"},
        // Paths under the home folder go relative; the application's own folders do not.
        EnvironmentCase{"home_unset", {}, {}, {}, "/home/db", false, "", "/home/db", {}},
        EnvironmentCase{"home_empty", {}, "", {}, "/home/db", false, "", "/home/db", {}},
        EnvironmentCase{
            "home_first", {}, "/home/ann", {}, "/home/db", false, "/home/ann", "/home/ann", {}},
        EnvironmentCase{"empty_database_entry_is_none", {}, {}, {}, "", false, "", {}, {}},
        EnvironmentCase{
            "relative_data_home_is_ignored", {}, "/h", "relative/data", {}, false, "/h", "/h", {}}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

TEST(ReadEnvironment, TakesTheConfigurationAndCacheFoldersByTheSameRule) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/etc/ann");
    env.set("XDG_CACHE_HOME", "cache");
    const Environment read = read_environment([] { return std::nullopt; });
    EXPECT_EQ(read.xdg_config, Path("/etc/ann"));
    EXPECT_EQ(read.xdg_cache, Path());
}

TEST(ProcessEnvironment, IsReadOnceAndKeptWhateverChangesLater) {
    const Environment& first = process_environment();
    ScopedEnv env;
    env.set("HOME", first.home.string() + "/changed");
    EXPECT_EQ(process_environment().home, first.home);
}

}  // namespace
}  // namespace kelvo::platform
