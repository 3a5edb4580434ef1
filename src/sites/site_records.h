#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
    bool cloud = false;  // true in every record the program writes
    bool manual = false;

    bool operator==(const Site&) const = default;
};

// The records of the file that count: every one with `cloud` true, or none when the file is
// missing or malformed in any way. A record with `cloud` false is left out here, so no reader
// sees it; a save of another repository keeps it in the file.
[[nodiscard]] std::vector<Site> load_sites(const std::filesystem::path& app_folder);

// The first of those records whose repo equals `key` ignoring ASCII case.
[[nodiscard]] std::optional<Site> find_site(const std::filesystem::path& app_folder,
                                            std::string_view key);

// Replaces every record of the same repository with `site`, at the end. Saves are serialised,
// within the process and, through an advisory lock on the folder, between processes; the file
// is replaced atomically, leftovers of a save that was killed are removed, and a file that could
// not be read is first kept beside it as "sites.json.broken-<UTC time>". A file that cannot be
// written gives "write-failed" with the system's error text; the publish flows go on without
// the record.
[[nodiscard]] Result<void> save_site(const std::filesystem::path& app_folder, const Site& site);

// The record as a JSON object, keys in field order and absent fields null: the publish commands'
// answer.
[[nodiscard]] nlohmann::ordered_json to_json(const Site& site);

}  // namespace kelvo
