#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// A site name made from a repository name: ASCII letters and digits, single inner dashes,
// at most 34 bytes, at least 3 ("site-" is put in front of shorter ones).
[[nodiscard]] std::string site_slug(std::string_view repo_name);

// Whether `name` has the form of the names above: 3 to 37 bytes of lower-case ASCII letters and
// digits with single dashes between them (a slug of at most 34, and "-20" at most after it).
// Only such a name from the service or a stored record goes into a request.
[[nodiscard]] bool is_site_name(std::string_view name);

// The names a new site is tried under: the stored name alone, or the slug followed by
// "slug-2" to "slug-20".
[[nodiscard]] std::vector<std::string> candidate_site_names(
    const std::optional<std::string>& stored_name, std::string_view slug);

}  // namespace kelvo
