#pragma once

#include <filesystem>

#include "platform/environment.h"
#include "support/problem.h"

namespace kelvo::platform {

// Launching at login, as an XDG autostart entry that starts the program with "--hidden".
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> disable() = 0;
};

class AutostartEntry final : public LoginItem {
public:
    // config_home/autostart/<identifier>.desktop
    AutostartEntry(std::filesystem::path config_home, std::string_view identifier);
    // From the user's XDG configuration folder.
    static Result<AutostartEntry> for_user(std::string_view identifier,
                                           const Environment& environment);

    Result<bool> is_enabled() override;
    Result<void> disable() override;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace kelvo::platform
