/*
 * Builds GitHub REST requests and picks single fields out of the JSON that comes back. Dynamic
 * parts of an address have to go through the path and query helpers first, because github_request
 * joins the path to the API base as it stands. Nothing here sends a request or keeps state between
 * calls.
 */
#include "github/github_api.h"

#include <fmt/format.h>

#include "support/text.h"

namespace kelvo {

HttpRequest github_request(const Settings& settings, const Account& account,
                           std::string_view method, std::string_view path,
                           const std::optional<nlohmann::json>& body) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = settings.github_api + std::string(path);
    request.headers = {
        {"Authorization", "Bearer " + account.token},
        {"Accept", "application/vnd.github+json"},
    };
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one
        // would make dump throw.
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return request;
}

Result<std::string> repo_path(std::string_view owner, std::string_view name) {
    const auto owner_segment = path_segment(owner);
    const auto name_segment = path_segment(name);
    if (!owner_segment || !name_segment) {
        return fail("repo-missing", fmt::format("no repository is named \"{}/{}\"", owner, name));
    }
    return fmt::format("/repos/{}/{}", *owner_segment, *name_segment);
}

Result<std::string> repo_path(const RepoInfo& repo) {
    return repo_path(repo.owner, repo.name);
}

std::string path_part(std::string_view value) {
    return percent_encode(value, "?# %");
}

std::string query_part(std::string_view value) {
    // A value such as a&b=c stays one value this way, as a%26b%3Dc.
    return percent_encode(value, "?# %&=+");
}

std::string json_text(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::uint64_t json_id(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return 0;
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        return 0;
    }
    if (found->is_number_unsigned()) {
        return found->get<std::uint64_t>();
    }
    // Parsed non-negative numbers are stored as unsigned, but JSON built in code from a signed int
    // is not, so that form is read too. A negative number, a fraction or text ends at 0.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return 0;
}

}  // namespace kelvo
