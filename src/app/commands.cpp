/*
 * Builds the complete table by passing it through the register functions in turn, handing each the
 * parts of the setup it needs.
 */
#include "app/commands.h"

#include "account/account_commands.h"
#include "app/app_commands.h"
#include "platform/removal_system.h"
#include "projects/projects_commands.h"
#include "publish/publish_commands.h"
#include "removal/removal_commands.h"

namespace kelvo {

CommandTable make_command_table(const CommandSetup& setup) {
    CommandTable table;
    register_app_commands(table, setup.claude);
    register_account_commands(table, setup.settings, setup.github);
    register_projects_commands(table, setup.settings, setup.github, setup.projects);
    register_publish_commands(table, setup.settings, PublishOptions{.github = setup.github});
    // Removal takes nothing from the setup; its records and system access are obtained here, while
    // the table is built.
    register_removal_commands(table, removal_records(), platform::removal_system());
    return table;
}

}  // namespace kelvo
