#pragma once

#include <chrono>

namespace kelvo {

// The polling of the GitHub waits. The defaults are the production values; tests shorten them.
struct RunWaits {
    std::chrono::milliseconds interval = std::chrono::seconds(4);
    // For a run newer than the baseline to be listed.
    std::chrono::milliseconds appear_limit = std::chrono::seconds(180);
    // For that run to complete; counted from the same start.
    std::chrono::milliseconds complete_limit = std::chrono::seconds(1320);
};

struct MergeWaits {
    std::chrono::milliseconds interval = std::chrono::seconds(4);
    // For the user to merge the pull request, counted from the "approve" step.
    std::chrono::milliseconds limit = std::chrono::seconds(1800);
};

}  // namespace kelvo
