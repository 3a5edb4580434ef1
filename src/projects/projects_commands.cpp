/*
 * Registers the three project commands and translates between the command table and the functions
 * that do the work: each body takes its arguments from the call, passes them on with the captured
 * settings and turns the result into JSON.
 */
#include "projects/projects_commands.h"

#include "projects/claude_link.h"
#include "projects/project_folder.h"
#include "projects/project_list.h"
#include "support/text.h"

namespace kelvo {

void register_projects_commands(CommandTable& table, const Settings& settings,
                                const GitHubOptions& github, const ProjectsOptions& options) {
    // Built once at registration and copied into the bodies. The [=] captures also copy the
    // objects behind the reference parameters, so the commands stay usable after this function's
    // arguments are gone.
    const LocalSearch where{.home = options.home, .host = settings.github_host};
    table.add({
        .name = "projects",
        .data_folder = DataFolder::needed,
        .body = [=](const CommandCall& call) -> Result<Json> {
            return project_list_json(
                KELVO_TRY(list_projects(settings, call.data(), github, where)));
        },
    });
    table.add({
        .name = "project_folder",
        .arguments = {{"owner"}, {"name"}},
        .body = [=](const CommandCall& call) -> Result<Json> {
            const auto folder = find_project_folder(where, call.text("owner"), call.text("name"));
            // A path may hold any bytes, while a JSON string has to be UTF-8. No checkout found is
            // a null answer, not an error.
            return folder ? Json(utf8_make_valid(folder->native())) : Json(nullptr);
        },
    });
    table.add({
        .name = "open_in_claude",
        .arguments = {{"owner"}, {"name"}, {"ask"}},
        .body =
            [=](const CommandCall& call) {
                return answer_json(open_in_claude_body(settings, options, call.text("owner"),
                                                       call.text("name"), call.text("ask")));
            },
    });
}

}  // namespace kelvo
