#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kelvo {

// The gh installations of the system that account discovery asks after the application's own.
[[nodiscard]] inline std::vector<std::filesystem::path> default_system_gh_paths() {
    return {"/usr/bin/gh", "/usr/local/bin/gh"};
}

// Every long wait of account discovery and signing in, the system gh paths and what account
// discovery takes from the environment, in one place. The defaults are the product's; start-up
// fills the environment's part from the environment it read, and tests set it, shorten the
// waits and point the paths at temp folders.
struct GitHubOptions {
    // KELVOPOST_FRESH is present (any value, the empty one too): only the application's own
    // configuration is asked.
    bool fresh = false;
    // HOME; empty when it is unset, which leaves the earlier configurations relative to the
    // working folder.
    std::filesystem::path home{};
    // XDG_DATA_HOME when it holds an absolute path; otherwise home/.local/share is used.
    std::optional<std::filesystem::path> data_home{};

    std::vector<std::filesystem::path> system_gh = default_system_gh_paths();
    // `gh auth token`, whole seconds.
    std::uint64_t gh_token_seconds = 15;
    // Reading the device flow's output, then the shortest final wait for gh to finish.
    std::chrono::milliseconds device_deadline = std::chrono::seconds(900);
    std::chrono::milliseconds device_final_wait = std::chrono::seconds(15);
    std::chrono::milliseconds line_wait = std::chrono::milliseconds(200);
    // Once gh has ended, how long its last lines may still take to come through outputs that a
    // process it left behind holds open.
    std::chrono::milliseconds device_exit_grace = std::chrono::seconds(1);
    // The loopback callback of the browser sign-in: its deadline, each connection's limit for
    // its request, and the longest wait between two looks at the deadline and the stop token.
    std::chrono::milliseconds callback_deadline = std::chrono::seconds(900);
    std::chrono::milliseconds callback_receive_limit = std::chrono::seconds(5);
    std::chrono::milliseconds callback_poll = std::chrono::milliseconds(100);
    // `gh auth login --with-token`.
    std::chrono::milliseconds store_token_wait = std::chrono::seconds(15);
};

}  // namespace kelvo
