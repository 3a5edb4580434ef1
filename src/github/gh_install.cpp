#include "github/gh_install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "github/account.h"
#include "support/download.h"
#include "support/os_error.h"

namespace kelvo {

namespace fs = std::filesystem;

Result<fs::path> ensure_gh(const Settings& settings, const fs::path& data) {
    // The program appears only once its whole release is unpacked, so one found here is whole.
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
    const InstallLock lock = KELVO_TRY(InstallLock::take(folder, "install-failed"));
    // Another install may have finished while this one waited.
    if (fs::is_regular_file(program, error)) {
        return program;
    }
    const fs::path archive = folder / settings.gh_archive_name();
    KELVO_TRY(download_verified(settings.gh_download_url(), settings.gh_sha256, archive));
    // The program appears only once its whole release is unpacked: a half-written one would pass
    // the check above at every later call.
    const fs::path inside = program.lexically_relative(folder);
    auto installed =
        install_archive(lock, archive, folder, [&](const fs::path& unpacked) -> Result<void> {
            const fs::path unpacked_program = unpacked / inside;
            // A link is not the program: the mode change would land on what it leads to, and the
            // first check above, which follows links, would take it next time.
            std::error_code ignored;
            if (!fs::is_regular_file(fs::symlink_status(unpacked_program, ignored))) {
                return fail("install-failed", program.string() + " missing");
            }
            if (::fchmodat(AT_FDCWD, unpacked_program.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail("install-failed", os_error_text(errno));
            }
            return {};
        });
    fs::remove(archive, error);
    if (!installed) {
        return std::unexpected(std::move(installed).error());
    }
    return program;
}

}  // namespace kelvo
