#include "app/commands.h"

#include "account/account_commands.h"
#include "app/app_commands.h"
#include "publish/publish_commands.h"

namespace kelvo {

CommandTable make_command_table(const CommandSetup& setup) {
    CommandTable table;
    register_app_commands(table, setup.claude);
    register_account_commands(table, setup.settings, setup.github);
    register_publish_commands(table, setup.settings, PublishOptions{.github = setup.github});

    const std::vector<Argument> repository = {{"owner"}, {"name"}};
    register_unavailable(table, {.name = "projects", .data_folder = DataFolder::needed});
    register_unavailable(table, {.name = "project_folder", .arguments = repository});
    register_unavailable(table,
                         {.name = "open_in_claude", .arguments = {{"owner"}, {"name"}, {"ask"}}});
    register_unavailable(table, {.name = "delete_self"});
    return table;
}

}  // namespace kelvo
