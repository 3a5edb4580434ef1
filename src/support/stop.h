#pragma once

#include <chrono>
#include <stop_token>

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

}  // namespace kelvo
