#include "support/download.h"

#include <fmt/format.h>

#include "support/files.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo {

Result<void> download_verified(std::string_view url, std::string_view expected_sha256,
                               const std::filesystem::path& destination) {
    const HttpClient client = KELVO_TRY(http_client(600));
    auto response = client.send(HttpRequest{.method = "GET", .url = std::string(url)});
    if (!response) {
        return fail("install-failed",
                    fmt::format("{}: {}", url, response.error().detail.value_or("")));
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
    return write_file(destination, response->body, "install-failed");
}

Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination) {
    const Command tar{.program = "/usr/bin/tar",
                      .args = {"-xf", archive.string(), "-C", destination.string()}};
    KELVO_TRY(run_checked(tar, 180, "install-failed"));
    return {};
}

}  // namespace kelvo
