#pragma once

#include "command/command_table.h"
#include "github/github_options.h"
#include "platform/claude_app.h"
#include "projects/projects_options.h"
#include "support/settings.h"

namespace kelvo {

// What the command bodies are bound to when the program starts.
struct CommandSetup {
    Settings settings;
    GitHubOptions github{};
    platform::ClaudeLookup claude{};
    ProjectsOptions projects{};
};

// Every command the page can invoke. Each folder that owns commands registers them through its
// own register_* function, called here; a new command goes into the folder of its body.
[[nodiscard]] CommandTable make_command_table(const CommandSetup& setup);

}  // namespace kelvo
