/*
 * Holds one stop token per thread: StopScope swaps in a task's token and puts the former one back
 * when it ends, so nested scopes must close innermost first, on the thread that opened them.
 */
#include "support/stop.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kelvo {
namespace {

thread_local std::stop_token current_token;

}  // namespace

std::stop_token current_stop_token() {
    return current_token;
}

StopScope::StopScope(std::stop_token token)
    : m_previous(std::exchange(current_token, std::move(token))) {}

StopScope::~StopScope() {
    current_token = std::move(m_previous);
}

bool sleep_unless_stopped(std::chrono::nanoseconds duration) {
    std::stop_token token = current_token;
    if (!token.stop_possible()) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate stays false, so only the full duration or a stop request ends this wait; a
    // spurious wake-up does not.
    woken.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
}

bool stop_requested() {
    return current_token.stop_requested();
}

Problem stopped(std::string_view code) {
    return make_problem(code, "stopped");
}

}  // namespace kelvo
