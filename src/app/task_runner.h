#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvo {

// Owns the work that commands run off the main thread: one thread per task, each with a stop
// token that is current on its thread (support/stop.h), so a task asked to stop ends its child
// processes and its waits.
class TaskRunner {
public:
    using Work = std::function<void(std::uint64_t id, std::stop_token stop)>;

    struct Started {
        std::uint64_t id = 0;
        // False once stopping has begun (cancelled) or when no thread could be made (failure
        // says why); the work never runs then.
        bool running = false;
        std::optional<std::string> failure{};
    };

    TaskRunner();
    // Refuses new tasks, asks every running one to stop and waits for each to end.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Task numbers count from 1 and are never reused.
    Started start(Work work);
    // Refuses new tasks, asks every running one to stop and waits up to `limit` for them to end.
    // True when none is left running.
    bool stop_all(std::chrono::milliseconds limit);
    [[nodiscard]] std::size_t running() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace kelvo
