#include "app/task_runner.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/stop.h"

namespace kelvo {

struct TaskRunner::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::jthread> running;
    // Threads whose work has ended, to be joined by the next caller that holds no task.
    std::vector<std::jthread> ended;
    std::uint64_t last_id = 0;
    bool stopping = false;

    void join_ended(std::unique_lock<std::mutex>& lock) {
        std::vector<std::jthread> done = std::move(ended);
        ended.clear();
        lock.unlock();
        done.clear();  // joins
        lock.lock();
    }
};

TaskRunner::TaskRunner() : m_state(std::make_shared<State>()) {}

TaskRunner::~TaskRunner() {
    // A task that ignores its stop is waited for to its end: nothing it uses may go before it.
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    std::vector<std::jthread> left = std::move(m_state->ended);
    m_state->ended.clear();
    for (auto& [id, thread] : m_state->running) {
        thread.request_stop();
        left.push_back(std::move(thread));
    }
    m_state->running.clear();
    lock.unlock();
    left.clear();  // joins
}

TaskRunner::Started TaskRunner::start(Work work) {
    std::unique_lock lock(m_state->mutex);
    m_state->join_ended(lock);
    const std::uint64_t id = ++m_state->last_id;
    if (m_state->stopping) {
        return Started{.id = id, .running = false};
    }
    try {
        std::jthread thread([state = m_state, id, work = std::move(work)](std::stop_token stop) {
            {
                StopScope scope(stop);
                work(id, stop);
            }
            std::lock_guard done(state->mutex);
            if (auto found = state->running.find(id); found != state->running.end()) {
                state->ended.push_back(std::move(found->second));
                state->running.erase(found);
            }
            state->changed.notify_all();
        });
        // The thread waits for this lock before it can move itself to `ended`.
        m_state->running.emplace(id, std::move(thread));
    } catch (const std::system_error& error) {
        return Started{.id = id, .running = false, .failure = error.what()};
    }
    return Started{.id = id, .running = true};
}

bool TaskRunner::stop_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    for (auto& [id, thread] : m_state->running) {
        thread.request_stop();
    }
    const bool all_ended =
        m_state->changed.wait_for(lock, limit, [this] { return m_state->running.empty(); });
    m_state->join_ended(lock);
    return all_ended;
}

std::size_t TaskRunner::running() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running.size();
}

}  // namespace kelvo
