#pragma once

#include "command/command_table.h"
#include "platform/claude_app.h"

namespace kelvo {

// The commands of the window and the application itself, run in place on the main thread:
// `quit`, `keep_on_top` and `claude_installed`.
void register_app_commands(CommandTable& table, platform::ClaudeLookup claude);

// A command whose body this build lacks: its arguments are still checked, then it answers
// "unavailable".
void register_unavailable(CommandTable& table, CommandSpec spec);

}  // namespace kelvo
