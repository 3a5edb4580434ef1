#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "fakes/recording_app.h"

namespace kelvo::test {

// The application and its window "main" for the tests of start-up and the bridge: the window's
// calls are recorded with the application's, and scripts are kept in the order the page would
// run them.
class RecordingWindow : public RecordingApp, public MainWindow {
public:
    explicit RecordingWindow(std::filesystem::path folder = {}, bool has_window = true)
        : RecordingApp(folder, has_window), m_has_window(has_window) {}

    // What the window reports to start-up.
    std::optional<MonitorGeometry> monitor = MonitorGeometry{0, 0, 1440, 900, 1.25};
    std::optional<std::int32_t> width = 775;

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
    std::vector<std::string> scripts(std::size_t count = 0) {
        run_posted_until([&] {
            std::lock_guard lock(m_mutex);
            return m_scripts.size() >= count;
        });
        std::lock_guard lock(m_mutex);
        return m_scripts;
    }
    std::optional<Position> moved_to() const {
        std::lock_guard lock(m_mutex);
        return m_moved_to;
    }

private:
    const bool m_has_window;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_scripts;
    std::optional<Position> m_moved_to;
};

}  // namespace kelvo::test
