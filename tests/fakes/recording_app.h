#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_handle.h"

namespace kelvo::test {

struct EmittedEvent {
    std::string name;
    std::string payload;
};

// An AppHandle that records what the command bodies ask of the application. Posted tasks queue
// up until the test runs them, as the main loop would.
class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(std::filesystem::path folder = {}, bool has_window = true)
        : m_folder(std::move(folder)), m_has_window(has_window) {}

    // Answers open_url; success when unset.
    std::function<Result<void>(const std::string&)> opener;

    void post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }
    // The payload is kept as the compact JSON text the page would be sent.
    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        std::string text = payload.dump();
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), std::move(text)});
    }
    bool set_always_on_top(bool on) override {
        std::lock_guard lock(m_mutex);
        if (!m_has_window) {
            return false;
        }
        m_on_top.push_back(on);
        return true;
    }
    void exit(int code) override {
        std::lock_guard lock(m_mutex);
        m_exits.push_back(code);
    }
    Result<void> open_url(const std::string& url) override {
        {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(url);
        }
        return opener ? opener(url) : Result<void>{};
    }
    Result<std::filesystem::path> app_folder() override {
        if (m_folder.empty()) {
            return fail("no-app-folder", "unknown path");
        }
        return m_folder;
    }

    void close_page(const std::function<void()>& then) override {
        record("close_page");
        then();
    }

    // Runs posted tasks, as the main loop would, until `done` holds or a minute has passed.
    void run_posted_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::unique_lock lock(m_mutex);
        while (true) {
            while (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.erase(m_tasks.begin());
                lock.unlock();
                task();
                lock.lock();
            }
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished ||
                !m_changed.wait_until(lock, deadline, [this] { return !m_tasks.empty(); })) {
                return;
            }
        }
    }

    // What a test or a window fake recorded, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Every always-on-top change in order.
    std::vector<bool> on_top_changes() const {
        std::lock_guard lock(m_mutex);
        return m_on_top;
    }
    bool on_top() const {
        std::lock_guard lock(m_mutex);
        return !m_on_top.empty() && m_on_top.back();
    }
    std::vector<int> exits() const {
        std::lock_guard lock(m_mutex);
        return m_exits;
    }
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    std::filesystem::path m_folder;
    bool m_has_window;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::function<void()>> m_tasks;
    std::vector<std::string> m_calls;
    std::vector<EmittedEvent> m_events;
    std::vector<bool> m_on_top;
    std::vector<int> m_exits;
    std::vector<std::string> m_opened;
};

}  // namespace kelvo::test
