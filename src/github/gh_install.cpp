#include "github/gh_install.h"

#include <mutex>

#include "github/account.h"
#include "support/os_error.h"
#include "support/download.h"

namespace kelvo {

namespace fs = std::filesystem;

Result<fs::path> ensure_gh(const Settings& settings, const fs::path& data) {
    // The status check is under the lock too, so a caller never takes a half-unpacked program
    // from another install for a finished one.
    static std::mutex install_lock;
    std::lock_guard lock(install_lock);

    fs::path program = gh_path(settings, data);
    std::error_code error;
    if (fs::is_regular_file(program, error)) {
        return program;
    }

    const fs::path folder = data / "tools" / "gh";
    fs::create_directories(folder, error);
    if (error) {
        return fail("install-failed", os_error_text(error.value()));
    }
    const fs::path archive = folder / settings.gh_archive_name();
    KELVO_TRY(download_verified(settings.gh_download_url(), settings.gh_sha256, archive));
    KELVO_TRY(extract_archive(archive, folder));
    fs::remove(archive, error);

    if (!fs::is_regular_file(program, error)) {
        return fail("install-failed", program.string() + " missing");
    }
    fs::permissions(program, fs::perms(0755), fs::perm_options::replace, error);
    if (error) {
        return fail("install-failed", os_error_text(error.value()));
    }
    return program;
}

}  // namespace kelvo
