#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/app_handle.h"

namespace kelvo::test {

struct EmittedEvent {
    std::string name;
    std::string payload;
};

// An AppHandle that records what the program asks of the window and the page. Posted tasks
// queue up until the test runs them, as the main loop would.
class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(std::filesystem::path folder = {}, bool has_window = true)
        : m_folder(std::move(folder)), m_has_window(has_window) {}

    // What the window reports to start-up.
    std::optional<MonitorGeometry> monitor = MonitorGeometry{0, 0, 1440, 900, 1.25};
    std::optional<std::int32_t> width = 775;
    // Answers open_url; success when unset.
    std::function<Result<void>(const std::string&)> opener;

    void post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }
    Result<void> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), std::move(payload_json)});
        return {};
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

    void evaluate(std::string script) override {
        std::lock_guard lock(m_mutex);
        m_scripts.push_back(std::move(script));
    }
    bool has_window() override { return m_has_window; }
    std::optional<MonitorGeometry> current_monitor() override {
        record("monitor");
        return monitor;
    }
    std::optional<std::int32_t> outer_width() override {
        record("size");
        return width;
    }
    void move_window(Position physical) override {
        record("move");
        std::lock_guard lock(m_mutex);
        m_moved_to = physical;
    }
    void show_window() override { record("show"); }
    void focus_window() override { record("focus"); }

    // Runs posted tasks until at least `count` scripts were evaluated or a minute passed.
    std::vector<std::string> scripts(size_t count = 0) {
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
            if (m_scripts.size() >= count ||
                m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                return m_scripts;
            }
        }
    }

    // Start-up's window calls and anything else recorded with them, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::optional<Position> moved_to() const {
        std::lock_guard lock(m_mutex);
        return m_moved_to;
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
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_calls;
    std::optional<Position> m_moved_to;
    std::vector<EmittedEvent> m_events;
    std::vector<bool> m_on_top;
    std::vector<int> m_exits;
    std::vector<std::string> m_opened;
};

}  // namespace kelvo::test
