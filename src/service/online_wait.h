#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kelvo {

struct OnlineWaitOptions {
    std::chrono::milliseconds limit{std::chrono::seconds(90)};
    std::chrono::milliseconds pause{std::chrono::seconds(3)};
    std::uint64_t request_seconds = 15;
};

// Asks the new address until it answers 200 or 401 or the limit has passed. Never fails:
// callers go on as if the site were online.
void wait_until_online(std::string_view address, const OnlineWaitOptions& options = {});

}  // namespace kelvo
