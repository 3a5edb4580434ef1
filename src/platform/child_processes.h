#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// One process as /proc/<pid>/stat gives it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';  // 'Z' or 'X' once it has exited
    std::string name;
};

// Every process /proc lists whose stat could still be read.
[[nodiscard]] std::vector<ProcessEntry> list_processes();

// This process's children whose name starts with `prefix` and that still run: one that has
// exited and waits to be reaped counts as ended.
[[nodiscard]] std::vector<pid_t> running_children(std::string_view prefix);

}  // namespace kelvo::platform
