#include "app/commands.h"

#include "account/account_commands.h"
#include "app/app_commands.h"
#include "platform/removal_system.h"
#include "removal/removal_commands.h"

namespace kelvo {

CommandTable make_command_table(const CommandSetup& setup) {
    CommandTable table;
    register_app_commands(table, setup.claude);
    register_account_commands(table, setup.settings, setup.github);
    register_removal_commands(table, removal_records(), platform::removal_system());

    const std::vector<Argument> repository = {{"owner"}, {"name"}};
    const std::vector<Argument> publication = {
        {"owner"}, {"name"}, {"protect", ArgumentKind::boolean}};
    register_unavailable(table, {.name = "projects", .data_folder = DataFolder::needed});
    register_unavailable(
        table, {.name = "publish", .arguments = publication, .data_folder = DataFolder::needed});
    register_unavailable(
        table,
        {.name = "publish_direct", .arguments = publication, .data_folder = DataFolder::needed});
    register_unavailable(table, {.name = "project_folder", .arguments = repository});
    register_unavailable(table,
                         {.name = "open_in_claude", .arguments = {{"owner"}, {"name"}, {"ask"}}});
    return table;
}

}  // namespace kelvo
