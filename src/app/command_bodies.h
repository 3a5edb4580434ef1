#pragma once

#include "app/commands.h"
#include "support/settings.h"

namespace kelvo {

// The real bodies of the commands, bound to this build's settings.
CommandBodies make_command_bodies(const Settings& settings);

}  // namespace kelvo
