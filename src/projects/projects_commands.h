#pragma once

#include "command/command_table.h"
#include "github/github_options.h"
#include "projects/projects_options.h"
#include "support/settings.h"

namespace kelvo {

// The user's projects: `projects` (the list screen), `project_folder` (a repository's local
// checkout) and `open_in_claude` (a request handed to the Claude app).
void register_projects_commands(CommandTable& table, const Settings& settings,
                                const GitHubOptions& github, const ProjectsOptions& options);

}  // namespace kelvo
