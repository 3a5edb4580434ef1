#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kelvo {

// An unbounded channel of text lines with many senders and one receiver. The receiver sees the
// channel disconnected once every sender is gone; a send fails once the receiver is gone.
class LineChannel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> lines;
        int senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
        Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!m_state) {
                return;
            }
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
            m_state->changed.notify_all();
        }

        // False when the receiver is gone; the line is dropped.
        bool send(std::string line) {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive) {
                return false;
            }
            m_state->lines.push_back(std::move(line));
            m_state->changed.notify_all();
            return true;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    enum class Received { line, timed_out, disconnected };

    LineChannel() : m_state(std::make_shared<State>()) {}
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;
    ~LineChannel() {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->lines.clear();
    }

    [[nodiscard]] Sender sender() { return Sender(m_state); }

    // Lines still queued are delivered before a disconnection is reported.
    Received receive_until(std::chrono::steady_clock::time_point until, std::string& line) {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_until(lock, until, [this] {
            return !m_state->lines.empty() || m_state->senders == 0;
        });
        if (!m_state->lines.empty()) {
            line = std::move(m_state->lines.front());
            m_state->lines.pop_front();
            return Received::line;
        }
        return m_state->senders == 0 ? Received::disconnected : Received::timed_out;
    }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace kelvo
