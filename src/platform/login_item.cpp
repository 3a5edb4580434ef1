/*
 * Treats launching at login as the presence of one desktop entry in the autostart folder: the
 * query looks for the file and disabling deletes it, without reading its contents.
 */
#include "platform/login_item.h"

#include <fmt/format.h>

#include "platform/folders.h"

namespace kelvo::platform {

AutostartEntry::AutostartEntry(std::filesystem::path config_home, std::string_view identifier)
    : m_path(std::move(config_home) / "autostart" / fmt::format("{}.desktop", identifier)) {}

Result<AutostartEntry> AutostartEntry::for_user(std::string_view identifier,
                                                const Environment& environment) {
    auto base = config_home(environment);
    if (!base) {
        return std::unexpected(base.error());
    }
    return AutostartEntry(*base, identifier);
}

Result<bool> AutostartEntry::is_enabled() {
    std::error_code error;
    // symlink_status does not follow links, so an entry that is a dangling link still counts as
    // present.
    const bool present = std::filesystem::symlink_status(m_path, error).type() !=
                         std::filesystem::file_type::not_found;
    if (error && error != std::errc::no_such_file_or_directory) {
        return fail("login-item", error.message());
    }
    return present;
}

Result<void> AutostartEntry::disable() {
    std::error_code error;
    // Removing a missing file is no error, so disabling twice succeeds.
    std::filesystem::remove(m_path, error);
    if (error) {
        return fail("login-item", error.message());
    }
    return {};
}

}  // namespace kelvo::platform
