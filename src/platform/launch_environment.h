#pragma once

// GIO's, declared as GIO does: its users include GIO's headers themselves.
typedef struct _GAppLaunchContext GAppLaunchContext;

namespace kelvo::platform {

// A launch context whose applications start with the program's starting environment rather than
// the one it runs with now (support/process.h). The caller owns it.
[[nodiscard]] GAppLaunchContext* starting_launch_context();

}  // namespace kelvo::platform
