#include "github/gh_install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "github/account.h"
#include "support/download.h"
#include "support/os_error.h"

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

    // A link is not the program: the mode change would land on what it leads to, and the first
    // check above, which follows links, would take it next time.
    if (!fs::is_regular_file(fs::symlink_status(program, error))) {
        if (fs::is_symlink(fs::symlink_status(program, error))) {
            fs::remove(program, error);
        }
        return fail("install-failed", program.string() + " missing");
    }
    if (::fchmodat(AT_FDCWD, program.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail("install-failed", os_error_text(errno));
    }
    return program;
}

}  // namespace kelvo
