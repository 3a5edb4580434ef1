/*
 * Registers the removal command in an empty table, checks how it is declared, and then calls its
 * body directly, first without a bundle and then with one.
 */
#include "removal/removal_commands.h"

#include <gtest/gtest.h>

#include "fakes/recording_app.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "stand_ins.h"

namespace kelvo {
namespace {

TEST(RemovalCommands, DeleteSelfIsATaskWithoutArgumentsOrDataFolder) {
    test::TempFolder temp;
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", (temp / "data").string());
    test::StandInSystem stand_ins(temp.path());
    RemovalRecords records;
    CommandTable table;
    register_removal_commands(table, records, stand_ins.system());
    EXPECT_EQ(table.names(), std::vector<std::string>{"delete_self"});
    const CommandSpec* spec = table.find("delete_self");
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->arguments.empty());
    EXPECT_EQ(spec->run_as, RunAs::task);
    EXPECT_EQ(spec->data_folder, DataFolder::unused);

    test::RecordingApp app;
    const CommandCall call("delete_self", app, {}, {});
    // No bundle has been set up yet, so the failure from delete_self must come through the command
    // unchanged.
    EXPECT_EQ(spec->body(call), Result<Json>(fail("dev", "not running from a .app")));

    // Set after the registration: the body has to ask the system at each call, not keep an earlier
    // answer.
    stand_ins.executable = test::make_bundle(temp / "prefix/Kelvopost.app");
    EXPECT_EQ(spec->body(call), Result<Json>(Json("trash")));
    EXPECT_TRUE(records.self_delete_requested());
}

}  // namespace
}  // namespace kelvo
