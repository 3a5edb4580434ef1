#include "support/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/http_client.h"
#include "support/os_error.h"
#include "support/process.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

Result<void> download_verified(std::string_view url, std::string_view expected_sha256,
                               const std::filesystem::path& destination) {
    const HttpClient client = KELVO_TRY(HttpClient::create(600));
    // The body goes to a file of its own beside the destination, is checked there and only then
    // takes the destination's name: no file at that name ever holds an unchecked download, and
    // no download is held in memory.
    std::string partial = destination.string() + ".partial-XXXXXX";
    if (!UniqueFd(::mkstemp(partial.data()))) {
        return fail("install-failed", os_error_text(errno));
    }
    const auto result = [&]() -> Result<void> {
        auto response = client.send(HttpRequest{.method = "GET",
                                                .url = std::string(url),
                                                .save_to = std::filesystem::path(partial),
                                                .file_error_code = "install-failed"});
        if (!response) {
            if (response.error().code == "install-failed") {
                return std::unexpected(std::move(response.error()));
            }
            return fail("install-failed",
                        fmt::format("{}: {}", url, response.error().detail.value_or("")));
        }
        if (!is_success(*response)) {
            return fail("install-failed", fmt::format("{}: {}", url, status_error_text(*response)));
        }
        const std::string digest = KELVO_TRY(sha256_file(partial, "install-failed"));
        if (!equals_ignoring_ascii_case(digest, expected_sha256)) {
            return fail("install-failed", fmt::format("{}: expected SHA-256 {}, got {}", url,
                                                      expected_sha256, digest));
        }
        if (::rename(partial.c_str(), destination.c_str()) != 0) {
            return fail("install-failed", os_error_text(errno));
        }
        return {};
    }();
    if (!result) {
        ::unlink(partial.c_str());
    }
    return result;
}

namespace {

// Removes every entry under `folder` that is not a file, folder or link, and names the first.
Result<void> remove_special_files(const std::filesystem::path& folder, std::string_view code) {
    namespace fs = std::filesystem;
    std::optional<std::string> first;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (stop_requested()) {
            return std::unexpected(stopped(code));
        }
        const auto type = walk->symlink_status(error).type();
        if (error) {
            break;
        }
        if (type == fs::file_type::regular || type == fs::file_type::directory ||
            type == fs::file_type::symlink) {
            continue;
        }
        if (!first) {
            first = walk->path().lexically_relative(folder).string();
        }
        std::error_code ignored;
        fs::remove(walk->path(), ignored);
    }
    if (error) {
        return fail(code, os_error_text(error.value()));
    }
    if (first) {
        return fail(code, fmt::format("{}: not a regular file, folder or link", *first));
    }
    return {};
}

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination,
                             const ExtractOptions& options) {
    // Run as root, tar would otherwise restore the archive's owners and set-id bits.
    const Command tar{
        .program = "/usr/bin/tar",
        .args = {options.format == ArchiveFormat::gzip ? "-xzf" : "-xf", archive.string(), "-C",
                 destination.string(), "--no-same-owner", "--no-same-permissions"}};
    KELVO_TRY(run_checked(tar, options.seconds, options.code, KeptOutput::tail));
    // No tar option leaves out device nodes and FIFOs: they go once unpacked, before any use.
    return remove_special_files(destination, options.code);
}

namespace {

constexpr std::string_view scratch_prefix = ".unpacking-";

// What an install that was killed while unpacking left: with the folder's lock held no other
// install is unpacking there, and every other way out removes its own.
void remove_old_scratch(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> old;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with(scratch_prefix)) {
            old.push_back(entry->path());
        }
    }
    for (const auto& path : old) {
        std::filesystem::remove_all(path, error);
    }
}

}  // namespace

Result<InstallLock> InstallLock::take(const std::filesystem::path& folder, std::string_view code) {
    // Beside the folder rather than in it, which holds only what the install put there.
    const auto path = folder.parent_path() / ("." + folder.filename().string() + ".lock");
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
        return fail(code, os_error_text(errno));
    }
    // Polled rather than blocking, so a task asked to stop does not wait out another's download.
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(code, os_error_text(errno));
        }
        if (!sleep_unless_stopped(std::chrono::milliseconds(100))) {
            return std::unexpected(stopped(code));
        }
    }
    return InstallLock(std::move(file));
}

Result<void> install_archive(
    const InstallLock&, const std::filesystem::path& archive, const std::filesystem::path& folder,
    const std::function<Result<void>(const std::filesystem::path& unpacked)>& complete,
    const ExtractOptions& options) {
    namespace fs = std::filesystem;
    remove_old_scratch(folder);
    std::string scratch_name = (folder / scratch_prefix).string() + "XXXXXX";
    if (::mkdtemp(scratch_name.data()) == nullptr) {
        return fail(options.code, os_error_text(errno));
    }
    const fs::path scratch(scratch_name);
    const auto result = [&]() -> Result<void> {
        KELVO_TRY(extract_archive(archive, scratch, options));
        KELVO_TRY(complete(scratch));
        std::error_code error;
        std::vector<fs::path> tops;
        for (fs::directory_iterator entry(scratch, error), end; !error && entry != end;
             entry.increment(error)) {
            tops.push_back(entry->path().filename());
        }
        if (error) {
            return fail(options.code, os_error_text(error.value()));
        }
        for (const auto& name : tops) {
            fs::remove_all(folder / name, error);
            if (error) {
                return fail(options.code, os_error_text(error.value()));
            }
            fs::rename(scratch / name, folder / name, error);
            if (error) {
                return fail(options.code, os_error_text(error.value()));
            }
        }
        return {};
    }();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return result;
}

}  // namespace kelvo
