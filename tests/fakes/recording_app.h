#pragma once

#include <filesystem>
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

// An AppHandle that records what bodies ask of the window and the page.
class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(std::filesystem::path folder = {}, bool has_window = true)
        : m_folder(std::move(folder)), m_has_window(has_window) {}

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
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        return {};
    }
    Result<std::filesystem::path> app_folder() override {
        if (m_folder.empty()) {
            return fail("no-app-folder", "unknown path");
        }
        return m_folder;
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
    std::vector<EmittedEvent> m_events;
    std::vector<bool> m_on_top;
    std::vector<int> m_exits;
    std::vector<std::string> m_opened;
};

}  // namespace kelvo::test
