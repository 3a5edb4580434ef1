#pragma once

#include "command/command_table.h"
#include "publish/publish_options.h"
#include "support/settings.h"

namespace kelvo {

// `publish` (through GitHub Actions) and `publish_direct` (from this computer).
void register_publish_commands(CommandTable& table, const Settings& settings,
                               const PublishOptions& options);

}  // namespace kelvo
