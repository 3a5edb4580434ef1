#pragma once

#include <cstdint>
#include <expected>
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

// The failure of one service request. `code` and `detail` are the service's own (empty when it
// sent none); `problem` is what the user is told.
struct ServiceError {
    std::string code;
    std::string detail;
    Problem problem;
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
[[nodiscard]] Result<ServiceClient> service_client(const Settings& settings, std::string_view token);

// METHOD {base}/api{path} with the bearer credential; a JSON body goes compact with its keys
// sorted and "Content-Type: application/json".
[[nodiscard]] HttpRequest service_request(const ServiceClient& client, std::string_view method,
                                          std::string_view path, const std::optional<nlohmann::json>& body);
// The same with raw bytes and no content type (the blob request).
[[nodiscard]] HttpRequest service_bytes_request(const ServiceClient& client, std::string_view method,
                                                std::string_view path, std::string bytes);

// Sends the request; a 2xx answer gives its body as JSON (null when empty or not JSON),
// anything else a ServiceError with the mapped Problem.
[[nodiscard]] std::expected<nlohmann::json, ServiceError> map_service_response(const HttpClient& client,
                                                                               const HttpRequest& request);

// The mapping of one refusal, without sending anything.
[[nodiscard]] ServiceError service_error_from(long status, const nlohmann::json& body);

}  // namespace kelvo
