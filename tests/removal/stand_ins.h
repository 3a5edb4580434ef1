#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/removal_system.h"

namespace kelvo::test {

// A removal system whose every part is a stand-in: the executable is where the test says, the
// Trash answers as the test says, and detached children are recorded instead of started. Its
// environment is the test's, read when system() is asked, with no password database.
class StandInSystem {
public:
    explicit StandInSystem(const std::filesystem::path& folder) {
        m_system.volumes = folder / "Volumes";
        m_system.trash_tool = folder / "no-gio";
        m_system.hdiutil = folder / "no-hdiutil";
    }

    std::optional<std::filesystem::path> executable;
    bool trash_works = true;
    // The home folder when HOME is not set.
    platform::HomeLookup database_home = [] { return std::optional<std::string>(); };

    platform::RemovalSystem system() {
        auto copy = m_system;
        copy.environment = platform::read_environment(database_home);
        copy.executable_path = [this] { return executable; };
        copy.move_to_trash = [this](const std::filesystem::path& path) {
            std::lock_guard lock(m_mutex);
            m_trashed.push_back(path);
            return trash_works;
        };
        copy.start_detached = [this](const std::vector<std::string>& argv) -> Result<void> {
            std::lock_guard lock(m_mutex);
            m_started.push_back(argv);
            return {};
        };
        return copy;
    }
    platform::RemovalSystem& base() { return m_system; }

    std::vector<std::filesystem::path> trashed() const {
        std::lock_guard lock(m_mutex);
        return m_trashed;
    }
    std::vector<std::vector<std::string>> started() const {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    platform::RemovalSystem m_system;
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_trashed;
    std::vector<std::vector<std::string>> m_started;
};

// A shell script at `path`, mode 0755.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An installed bundle: folder/Kelvopost.app/bin/kelvopost and a file beside it.
inline std::filesystem::path make_bundle(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle / "bin");
    std::ofstream(bundle / "bin/kelvopost") << "program";
    std::filesystem::create_directories(bundle / "share/applications");
    std::ofstream(bundle / "share/applications/com.kelvopost.client.desktop")
        << "[Desktop Entry]\n";
    return bundle / "bin/kelvopost";
}

}  // namespace kelvo::test
