#pragma once

#include "app/commands.h"
#include "github/github_options.h"
#include "support/settings.h"

namespace kelvo {

// The real bodies of the commands, bound to this build's settings and the GitHub options that
// start-up read from the environment.
CommandBodies make_command_bodies(const Settings& settings, const GitHubOptions& github);

}  // namespace kelvo
