#pragma once

#include "command/command_table.h"
#include "platform/claude_app.h"

namespace kelvo {

// The commands of the window and the application itself, run in place on the main thread:
// `quit`, `keep_on_top` and `claude_installed`.
void register_app_commands(CommandTable& table, platform::ClaudeLookup claude);

}  // namespace kelvo
