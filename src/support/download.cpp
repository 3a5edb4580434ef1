#include "support/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "support/http_client.h"
#include "support/os_error.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo {

namespace {

// Creates or truncates the file and writes all of it; the system's error text on failure.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail("install-failed", os_error_text(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return fail("install-failed", os_error_text(error));
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        return fail("install-failed", os_error_text(errno));
    }
    return {};
}

}  // namespace

Result<void> download_verified(std::string_view url, std::string_view expected_sha256,
                               const std::filesystem::path& destination) {
    const HttpClient client = KELVO_TRY(http_client(600));
    auto response = client.send(HttpRequest{.method = "GET", .url = std::string(url)});
    if (!response) {
        return fail("install-failed", fmt::format("{}: {}", url, response.error().detail.value_or("")));
    }
    if (response->status < 200 || response->status > 299) {
        return fail("install-failed", fmt::format("{}: {}", url, status_error_text(*response)));
    }
    if (response->body_error) {
        return fail("install-failed", fmt::format("{}: {}", url, *response->body_error));
    }
    const std::string digest = sha256_hex(response->body);
    if (!equals_ignoring_ascii_case(digest, expected_sha256)) {
        return fail("install-failed",
                    fmt::format("{}: expected SHA-256 {}, got {}", url, expected_sha256, digest));
    }
    return write_whole_file(destination, response->body);
}

Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination) {
    const Command tar{.program = "/usr/bin/tar",
                      .args = {"-xf", archive.string(), "-C", destination.string()}};
    KELVO_TRY(run_checked(tar, 180, "install-failed"));
    return {};
}

}  // namespace kelvo
