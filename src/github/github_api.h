#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "github/types.h"
#include "support/http_client.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// A GitHub REST request: the API base followed by `path`, the account's token as bearer,
// GitHub's JSON media type, and a body written as compact JSON with sorted keys.
[[nodiscard]] HttpRequest github_request(const Settings& settings, const Account& account,
                                         std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::json>& body = std::nullopt);

// "/repos/{owner}/{name}", each written as one path segment whatever it holds; "repo-missing"
// when either is empty, as that names no repository.
[[nodiscard]] Result<std::string> repo_path(std::string_view owner, std::string_view name);
[[nodiscard]] Result<std::string> repo_path(const RepoInfo& repo);

// A branch goes into a path as it is, its slashes kept (GitHub takes a branch's name there),
// except the characters that would change what the request addresses ("?", "#", "%", space,
// control characters), which are percent-encoded.
[[nodiscard]] std::string path_part(std::string_view value);

// The same for a value in the query, where "&", "=" and "+" would change it too.
[[nodiscard]] std::string query_part(std::string_view value);

// The value of `key` when `object` is an object and the value is text; otherwise "".
[[nodiscard]] std::string json_text(const nlohmann::json& object, std::string_view key);

// The value of `key` when it is a non-negative integer; otherwise 0.
[[nodiscard]] std::uint64_t json_id(const nlohmann::json& object, std::string_view key);

}  // namespace kelvo
