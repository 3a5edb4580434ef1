#pragma once

#include "command/command_table.h"
#include "platform/removal_system.h"
#include "removal/removal_records.h"

namespace kelvo {

// `delete_self`, which leaves its records for the exit clean-up.
void register_removal_commands(CommandTable& table, RemovalRecords& records,
                               platform::RemovalSystem system);

}  // namespace kelvo
