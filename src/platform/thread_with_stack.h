#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "support/problem.h"

namespace kelvo::platform {

// A thread with a stack of a chosen size, which std::thread cannot set; joined at the latest
// when its owner goes.
class ThreadWithStack {
public:
    // Fails with the system's error text when no such thread can be made.
    [[nodiscard]] static Result<ThreadWithStack> start(std::size_t stack_size,
                                                       std::function<void()> body);

    ThreadWithStack(ThreadWithStack&& other) noexcept;
    ThreadWithStack& operator=(ThreadWithStack&&) = delete;
    ThreadWithStack(const ThreadWithStack&) = delete;
    ThreadWithStack& operator=(const ThreadWithStack&) = delete;
    ~ThreadWithStack();

    void join();

private:
    ThreadWithStack() = default;

    pthread_t m_thread{};
    bool m_joinable = false;
    // The thread reads it until it ends, wherever this owner moves meanwhile.
    std::unique_ptr<std::function<void()>> m_body;
};

}  // namespace kelvo::platform
