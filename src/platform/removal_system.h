#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/problem.h"

namespace kelvo::platform {

// What the application's removal of itself asks of the system. removal_system() gives this
// machine's; tests replace parts with stand-ins.
struct RemovalSystem {
    // The running program's path; none when the system cannot tell.
    std::function<std::optional<std::filesystem::path>()> executable_path{};
    // The desktop's Trash; true when the item went there.
    std::function<bool(const std::filesystem::path&)> move_to_trash{};
    // A child that outlives the application, program first; see start_detached below.
    std::function<Result<void>(const std::vector<std::string>&)> start_detached{};
    // Where disk images are mounted.
    std::filesystem::path volumes = "/Volumes";
    // Asked to trash the bundle when GIO and the rename into the Trash both failed.
    std::filesystem::path trash_tool = "/usr/bin/gio";
    std::filesystem::path hdiutil = "/usr/bin/hdiutil";
    std::filesystem::path shell = "/bin/sh";
    // Where the user's folders and the Trash are.
    Environment environment{};
};

RemovalSystem removal_system();

// The path of the running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

// Starts argv[0] (a path) with the application's environment, in a session of its own and with
// every standard stream on the null device, and does not wait for it; "run-failed" with the
// system's text when it cannot be started.
Result<void> start_detached(const std::vector<std::string>& argv);

}  // namespace kelvo::platform
