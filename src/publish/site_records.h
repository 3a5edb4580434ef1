#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/problem.h"

namespace kelvo {

// What the program remembers about one published repository, kept in "sites.json".
struct Site {
    std::string repo;  // "owner/name", compared ignoring ASCII case
    std::optional<std::string> project;
    std::optional<std::string> address;
    std::optional<std::string> password;
    std::optional<std::string> commit;
    std::optional<std::string> failed;
    bool cloud = false;  // a record with false counts as absent for every reader
    bool manual = false;

    bool operator==(const Site&) const = default;
};

// Every record of the file, or none when it is missing or malformed in any way.
[[nodiscard]] std::vector<Site> load_sites(const std::filesystem::path& app_folder);

// The first record whose repo equals `key` ignoring ASCII case.
[[nodiscard]] std::optional<Site> find_site(const std::filesystem::path& app_folder,
                                            std::string_view key);

// Replaces every record of the same repository with `site`, at the end. Saves are serialised,
// within the process and, through an advisory lock on the folder, between processes; the file
// is replaced atomically, leftovers of a save that was killed are removed, and a file that could
// not be read is first kept beside it as "sites.json.broken-<UTC time>". A file that cannot be
// written gives "write-failed" with the system's error text; the publish flows go on without
// the record.
[[nodiscard]] Result<void> save_site(const std::filesystem::path& app_folder, const Site& site);

// The record as one compact JSON object, keys in field order.
[[nodiscard]] std::string site_to_json(const Site& site);

// The record's site name when it has the form of one. A name of another form (a file changed by
// hand, say) never goes into a request; the site is then looked for as if none were stored.
[[nodiscard]] std::optional<std::string> stored_site_name(const std::optional<Site>& stored);

// The stored password when the record has one, else a new one.
[[nodiscard]] std::string keep_or_make_password(const std::optional<Site>& stored);

}  // namespace kelvo
