#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/problem.h"

namespace kelvo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers{};  // an "Accept" here replaces the client's default "*/*"
    std::optional<std::string> body{};
    // Replaces the client's limit for this request alone.
    std::optional<std::uint64_t> timeout_seconds{};
    // The body read from this file as it is sent, in place of `body`, so a large file is never
    // held in memory; its size is taken when the request starts.
    std::optional<std::filesystem::path> body_file{};
    // A 2xx answer's body is written to this file (created or truncated) as it arrives, instead
    // of into HttpResponse::body; the file is made only for such an answer, and one that does not
    // arrive whole fails the request as "network" with the client's error text. Other answers
    // keep their first error_body_limit bytes in HttpResponse::body, for the error's detail.
    std::optional<std::filesystem::path> save_to{};
    // The code of a failure to open or read `body_file` or to make or write `save_to`, with the
    // system's error text as detail.
    std::string file_error_code = "write-failed";
};

// How much of an error answer's body a request that saves to a file keeps.
inline constexpr std::size_t error_body_limit = 64 * 1024;

// The most of a body that a request not saving to a file holds in memory (after decoding);
// a longer answer ends there, unreadable. Over ten times the largest answer
// read whole: GitHub's contents API returns a file of up to 1 MB in Base64 (about 1.4 MB), and a
// page of 100 repositories is well under 1 MB.
inline constexpr std::size_t answer_body_limit = 16 * 1024 * 1024;

struct HttpResponse {
    long status = 0;
    std::string reason{};  // the phrase the server sent, may be empty
    HttpHeaders headers{};
    // Empty for a 2xx answer that went to HttpRequest::save_to; read through read_body or
    // read_json, which know whether it arrived whole.
    std::string body{};
    std::string url{};  // after redirects
    // Set when the head arrived but the body could not be read to its end (time limit,
    // broken connection); the text is the client's error text.
    std::optional<std::string> body_error{};

    // Case-insensitive; the last value when a header is repeated.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HttpConnections;

// A blocking client with the user agent "kelvopost" and a whole-second limit that applies to
// the wait for the answer and, again, to the reading of its body. Cheap to copy; the copies share
// the connections the client keeps open (see http_connections.h), and any number of threads may
// send through them at once.
class HttpClient {
public:
    // "no-http-library" (see curl_library.h) when libcurl cannot be loaded.
    [[nodiscard]] static Result<HttpClient> create(std::uint64_t seconds);

    // Any answer, whatever its status. A failure without an answer is "network" with the
    // client's error text, such as "error sending request for url (https://...)".
    [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;
    [[nodiscard]] std::uint64_t timeout_seconds() const { return m_seconds; }

private:
    HttpClient(std::uint64_t seconds, std::shared_ptr<HttpConnections> connections)
        : m_seconds(seconds), m_connections(std::move(connections)) {}
    std::uint64_t m_seconds;
    std::shared_ptr<HttpConnections> m_connections;
};

// Nothing when requests can be made at all; "no-http-library" (see curl_library.h) when libcurl
// cannot be loaded.
[[nodiscard]] Result<void> require_http_library();

[[nodiscard]] inline bool is_success(const HttpResponse& response) {
    return response.status >= 200 && response.status <= 299;
}

// The body, or "network" with the client's error text when it could not be read to its end.
[[nodiscard]] Result<std::string_view> read_body(const HttpResponse& response);

// The body as JSON: as read_body, and `not_json` (by default "network" with "error decoding
// response body") for a body that is empty or not JSON.
[[nodiscard]] Result<nlohmann::json> read_json(const HttpResponse& response);
[[nodiscard]] Result<nlohmann::json> read_json(const HttpResponse& response,
                                               const Problem& not_json);

// The body of a 2xx answer as JSON; "network" for a failure without an answer or a body that is
// empty, unreadable or not JSON; `code` for any other status.
[[nodiscard]] Result<nlohmann::json> send_checked(const HttpClient& client,
                                                  const HttpRequest& request,
                                                  std::string_view code);

// `code` with "{status} {reason} {first 400 characters of the body}"; an unreadable body adds
// nothing after the reason.
[[nodiscard]] Problem problem_from_response(std::string_view code, const HttpResponse& response);

// The standard phrase, or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status);

// The client's text for an answer whose status counts as an error, such as
// "HTTP status client error (404 Not Found) for url (https://...)": "client" for 400 to 499,
// "server" for any other status; the phrase the server sent, else the standard one.
[[nodiscard]] std::string status_error_text(const HttpResponse& response);

}  // namespace kelvo
