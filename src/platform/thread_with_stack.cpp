/*
 * Runs a function on a POSIX thread whose stack size the caller picks. The function lives on the
 * heap, so the pointer given to the thread holds while its owner moves, and the joinable flag
 * travels with ownership so that one owner joins.
 */
#include "platform/thread_with_stack.h"

#include <utility>

#include "support/os_error.h"

namespace kelvo::platform {

Result<ThreadWithStack> ThreadWithStack::start(std::size_t stack_size, std::function<void()> body) {
    ThreadWithStack thread;
    thread.m_body = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) {
        return fail("thread-failed", os_error_text(error));
    }
    // A size below PTHREAD_STACK_MIN is refused here, and then no thread is created.
    error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) {
        error = pthread_create(
            &thread.m_thread, &attributes,
            [](void* data) -> void* {
                (*static_cast<std::function<void()>*>(data))();
                return nullptr;
            },
            thread.m_body.get());
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return fail("thread-failed", os_error_text(error));
    }
    // Set only after success: on the failure returns the destructor must not join a handle that
    // was never filled.
    thread.m_joinable = true;
    return thread;
}

// Clearing the other's flag keeps its destructor from joining the same thread again.
ThreadWithStack::ThreadWithStack(ThreadWithStack&& other) noexcept
    : m_thread(other.m_thread),
      m_joinable(std::exchange(other.m_joinable, false)),
      m_body(std::move(other.m_body)) {}

ThreadWithStack::~ThreadWithStack() {
    join();
}

void ThreadWithStack::join() {
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

}  // namespace kelvo::platform
