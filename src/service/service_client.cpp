/*
 * Builds the HTTP requests for a JSON API and turns its answers into values or problems. The path
 * builders give paths in the form service_request takes, and the other request builders start from
 * service_request and add their own kind of body. ask_service sends a request and picks the code
 * and detail out of the answer; map_service_response goes on to turn a refused answer into a
 * Problem through service_problem. The JSON of an accepted one can then go to site_address, which
 * checks its "url" before giving it out.
 */
#include "service/service_client.h"

#include <glib.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "support/json_parse.h"
#include "support/text.h"

namespace kelvo {

namespace {

// A body that is no object, a missing key and a value that is no string all give an empty string,
// so ask_service can pass the null body of an answer it could not read.
std::string text_member(const nlohmann::json& body, const char* key) {
    if (body.is_object()) {
        auto found = body.find(key);
        if (found != body.end() && found->is_string()) {
            return found->get<std::string>();
        }
    }
    return {};
}

// "bad-files" covers two problems that only the detail's wording tells apart. A code outside the
// table, the empty one included, becomes "cloud-failed". The returned views point at literals, so
// they outlive the arguments.
std::string_view problem_code_for(std::string_view service_code, std::string_view service_detail) {
    if (service_code == "bad-files") {
        return service_detail.find("no index.html") != std::string_view::npos ? "no-page"
                                                                              : "too-big";
    }
    // The service's codes the app shows as they are, and the one it names differently.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> codes{{
        {"too-big", "too-big"},
        {"no-site", "no-site"},
        {"bad-name", "name-taken"},
        {"name-taken", "name-taken"},
        {"switched-off", "switched-off"},
        {"too-many-sites", "too-many-sites"},
        {"no-repo-access", "no-repo-access"},
    }};
    for (const auto& [service, problem] : codes) {
        if (service == service_code) {
            return problem;
        }
    }
    return "cloud-failed";
}

}  // namespace

nlohmann::json manifest_to_json(const Manifest& manifest) {
    // Starting from an object rather than null makes an empty manifest come out as {"files":{}}.
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, file] : manifest) {
        files[path] = {{"sha", file.sha}, {"size", file.size}};
    }
    return nlohmann::json{{"files", std::move(files)}};
}

Result<ServiceClient> service_client(const Settings& settings, std::string_view token) {
    auto client = KELVO_TRY(HttpClient::create(60));
    return ServiceClient{settings.service_base, std::string(token), std::move(client)};
}

// The result has no "/api" in front; service_request adds it.
Result<std::string> site_request_path(std::string_view site, std::string_view request) {
    const auto segment = path_segment(site);
    if (!segment) {
        return fail("cloud-failed", fmt::format("an empty site name for the {} request", request));
    }
    return fmt::format("/sites/{}/{}", *segment, request);
}

Result<std::string> blob_path(std::string_view digest) {
    const auto segment = path_segment(digest);
    if (!segment) {
        return fail("cloud-failed", "an empty digest for the blob request");
    }
    return fmt::format("/blobs/{}", *segment);
}

// `path` must begin with "/", as it is joined straight on: "/blobs/ab" ends up as the base
// followed by "/api/blobs/ab".
HttpRequest service_request(const ServiceClient& client, std::string_view method,
                            std::string_view path, const std::optional<nlohmann::json>& body) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = fmt::format("{}/api{}", client.base, path);
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", client.token));
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        // With its default handler dump throws on a string that is not valid UTF-8; this one
        // writes U+FFFD in place of the bad bytes.
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return request;
}

HttpRequest service_json_text_request(const ServiceClient& client, std::string_view method,
                                      std::string_view path, std::string json) {
    // Passing no body keeps service_request from setting a Content-Type, so the header is added
    // just once, and the text goes out without being parsed.
    HttpRequest request = service_request(client, method, path, std::nullopt);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(json);
    return request;
}

HttpRequest service_bytes_request(const ServiceClient& client, std::string_view method,
                                  std::string_view path, std::string bytes) {
    HttpRequest request = service_request(client, method, path, std::nullopt);
    request.body = std::move(bytes);
    return request;
}

HttpRequest service_file_request(const ServiceClient& client, std::string_view method,
                                 std::string_view path, const std::filesystem::path& file) {
    HttpRequest request = service_request(client, method, path, std::nullopt);
    // Only the path is stored and the file is not opened here, so it must still be in place when
    // the request is sent.
    request.body_file = file;
    request.file_error_code = "write-failed";
    return request;
}

// An error status is still an answer here; only a failed send returns a Problem. A body that
// cannot be read as JSON becomes null, which leaves code and detail empty.
Result<ServiceAnswer> ask_service(const HttpClient& client, const HttpRequest& request) {
    const auto response = KELVO_TRY(client.send(request));
    ServiceAnswer answer{.status = response.status,
                         .body = read_json(response).value_or(nullptr),
                         .code = {},
                         .detail = {}};
    answer.code = text_member(answer.body, "code");
    answer.detail = text_member(answer.body, "detail");
    return answer;
}

Problem service_problem(const ServiceAnswer& answer) {
    // A 401 wins over whatever code the body holds. The service's own code stays in the detail, so
    // it is not lost when the table maps it to another.
    const std::string_view code =
        answer.status == 401 ? "github-signed-out" : problem_code_for(answer.code, answer.detail);
    return make_problem(
        code, fmt::format("{} {} {}: {}", answer.status, reason_phrase(answer.status), answer.code,
                          answer.detail));
}

std::string_view json_kind(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        // A discarded value is what nlohmann's parser gives for bad input when exceptions are off.
        case nlohmann::json::value_t::discarded:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

bool is_site_address(std::string_view address) {
    const auto lower = ascii_lower(address.substr(0, 8));
    const std::size_t scheme = lower.starts_with("https://")  ? 8
                               : lower.starts_with("http://") ? 7
                                                              : 0;
    // The UTF-8 check has to come before the loop: g_utf8_next_char trusts the lead byte for the
    // length and could step past the end on a cut-off character.
    if (scheme == 0 || address.size() == scheme || !is_valid_utf8(address)) {
        return false;
    }
    const gchar* const end = address.data() + address.size();
    for (const gchar* at = address.data(); at < end; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || is_unicode_white_space(c)) {
            return false;
        }
    }
    return true;
}

// The checks run from the outside in, each making the next step valid, and each failure names the
// request it came from.
Result<std::string> site_address(const nlohmann::json& answer, std::string_view request) {
    if (!answer.is_object()) {
        return fail("cloud-failed",
                    fmt::format("the {} answer is {}, not an object", request, json_kind(answer)));
    }
    const auto url = answer.find("url");
    if (url == answer.end()) {
        return fail("cloud-failed", fmt::format("the {} answer has no \"url\"", request));
    }
    if (!url->is_string()) {
        return fail("cloud-failed", fmt::format("the {} answer's \"url\" is {}, not a string",
                                                request, json_kind(*url)));
    }
    // get_ref throws on a value of another type, so the string check must stay above it. The
    // reference points into `answer`; the return copies it.
    const auto& address = url->get_ref<const std::string&>();
    if (address.empty()) {
        return fail("cloud-failed", fmt::format("the {} answer's \"url\" is empty", request));
    }
    if (!is_site_address(address)) {
        return fail("cloud-failed",
                    fmt::format("the {} answer's \"url\" is not an http or https address: {}",
                                request, json_quoted(address)));
    }
    return address;
}

Result<nlohmann::json> map_service_response(const HttpClient& client, const HttpRequest& request) {
    // An accepted answer whose body was unreadable still succeeds, with null as its value, so
    // callers must check the kind, as site_address does.
    auto answer = KELVO_TRY(ask_service(client, request));
    if (!answer.accepted()) {
        return std::unexpected(service_problem(answer));
    }
    // A member is not moved implicitly on return; without std::move the whole JSON tree would be
    // copied.
    return std::move(answer.body);
}

}  // namespace kelvo
