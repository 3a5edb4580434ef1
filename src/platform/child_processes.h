#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace kelvo::platform {

// This process's children whose name starts with `prefix` and that still run: one that has
// exited and waits to be reaped counts as ended.
[[nodiscard]] std::vector<pid_t> running_children(std::string_view prefix);

}  // namespace kelvo::platform
