#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// What every request of one publication to the publishing service needs.
struct ServiceClient {
    std::string base;   // scheme and host, no trailing slash
    std::string token;  // the user's GitHub token, sent as the bearer credential
    HttpClient client;
};

// One answer of the service, whatever its status.
struct ServiceAnswer {
    long status = 0;
    nlohmann::json body;  // null when empty, unreadable or not JSON
    // The service's own words on a refusal: the body's "code" and "detail" when they are texts,
    // else "". Only the site set-up branches on them; the user is told the mapped Problem.
    std::string code;
    std::string detail;

    [[nodiscard]] bool accepted() const { return status >= 200 && status <= 299; }
};

// A built site's files by path (components joined by "/"), with their digest and size.
struct ManifestFile {
    std::string sha;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;

    bool operator==(const ManifestFile&) const = default;
};
using Manifest = std::map<std::string, ManifestFile>;

// {"files": {path: {"sha": ..., "size": ...}}}; keys in byte order.
[[nodiscard]] nlohmann::json manifest_to_json(const Manifest& manifest);

// A client with 60 seconds for the service at Settings::service_base.
[[nodiscard]] Result<ServiceClient> service_client(const Settings& settings,
                                                   std::string_view token);

// "/sites/{site}/{request}", the site's name written as one path segment whatever it holds;
// "cloud-failed" for an empty name, which no request may carry.
[[nodiscard]] Result<std::string> site_request_path(std::string_view site,
                                                    std::string_view request);

// "/blobs/{digest}", likewise.
[[nodiscard]] Result<std::string> blob_path(std::string_view digest);

// METHOD {base}/api{path} with the bearer credential; a JSON body goes compact with its keys
// sorted and "Content-Type: application/json".
[[nodiscard]] HttpRequest service_request(const ServiceClient& client, std::string_view method,
                                          std::string_view path,
                                          const std::optional<nlohmann::json>& body);
// The same with a body already written as JSON.
[[nodiscard]] HttpRequest service_json_text_request(const ServiceClient& client,
                                                    std::string_view method, std::string_view path,
                                                    std::string json);
// The same with raw bytes and no content type (the blob request).
[[nodiscard]] HttpRequest service_bytes_request(const ServiceClient& client,
                                                std::string_view method, std::string_view path,
                                                std::string bytes);
// The same with the bytes read from a file as they are sent; a file that cannot be read gives
// "write-failed" with the system's error text.
[[nodiscard]] HttpRequest service_file_request(const ServiceClient& client, std::string_view method,
                                               std::string_view path,
                                               const std::filesystem::path& file);

// Sends the request; only a failure without an answer fails, with "network".
[[nodiscard]] Result<ServiceAnswer> ask_service(const HttpClient& client,
                                                const HttpRequest& request);

// What the user is told of a refusal: the mapped code with "{status} {reason} {code}: {detail}".
[[nodiscard]] Problem service_problem(const ServiceAnswer& answer);

// What a value is, for a detail that says what an answer held instead of what it should:
// "null", "a boolean", "a number", "a string", "an array", "an object".
[[nodiscard]] std::string_view json_kind(const nlohmann::json& value);

// Whether `address` is one a site can have: "http://" or "https://" (any case) and more, with
// no control character or white space anywhere. It is saved, opened and written into the
// workflow file.
[[nodiscard]] bool is_site_address(std::string_view address);

// The site's address from an accepted setup or publish answer (`request` names it in the
// detail): its "url" when that is a site address. Anything else is the service's failure,
// "cloud-failed", with a detail saying what came instead: an empty address would be saved and
// probed as the site's.
[[nodiscard]] Result<std::string> site_address(const nlohmann::json& answer,
                                               std::string_view request);

// Sends the request; a 2xx answer gives its body as JSON (null when empty or not JSON),
// anything else the mapped Problem.
[[nodiscard]] Result<nlohmann::json> map_service_response(const HttpClient& client,
                                                          const HttpRequest& request);

}  // namespace kelvo
