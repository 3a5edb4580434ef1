#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// The stop token of the task running on this thread, or one that never stops. Child processes,
// HTTP requests and the polling waits below a task end early once it is set, so a task asked
// to stop gives up its children and its waits without every layer passing the token down.
[[nodiscard]] std::stop_token current_stop_token();

// Makes `token` the current thread's for the scope's lifetime.
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token m_previous;
};

// Sleeps for `duration`, or less when the current task is asked to stop; false in that case.
bool sleep_unless_stopped(std::chrono::nanoseconds duration);

// Whether the task running on this thread has been asked to stop. Loops over many files ask it
// between files: the exit clean-up removes the folders they write in once they have ended.
[[nodiscard]] bool stop_requested();

// What a loop over files answers when its task was asked to stop: `code` with "stopped". Never a
// success, so a scan that was cut short never passes for a clean one.
[[nodiscard]] Problem stopped(std::string_view code);

}  // namespace kelvo
