#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/service_client.h"
#include "support/problem.h"

namespace kelvo {

using Sha256 = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string digest_hex(const Sha256& digest);

// One regular file of a site folder, as found by the walk.
struct SiteFile {
    std::string path;  // relative to the site folder, components joined by "/", valid UTF-8
    Sha256 sha{};
    std::uint64_t size = 0;
};

// The regular files of a site folder in walk order, where each lies, and which holds a digest.
class SiteFiles {
public:
    SiteFiles() = default;
    // `raw_paths`: the files, by index, whose path on disk is not their `path` because a name is
    // not valid UTF-8.
    SiteFiles(std::filesystem::path folder, std::vector<SiteFile> files,
              std::vector<std::pair<std::size_t, std::string>> raw_paths);

    [[nodiscard]] const std::vector<SiteFile>& files() const { return m_files; }

    // Where the file lies on disk, to read it again for its upload.
    [[nodiscard]] std::filesystem::path location(std::size_t index) const;

    // The first file in walk order whose digest is `sha` (compared exactly with its 64 lower-case
    // hexadecimal digits), in constant time.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view sha) const;

private:
    std::filesystem::path m_folder;
    std::vector<SiteFile> m_files;
    std::vector<std::pair<std::size_t, std::string>> m_raw_paths;  // ordered by index
    // Open addressing by the digest's first bytes: a file's index + 1, or 0 for a free slot.
    std::vector<std::uint32_t> m_by_digest;
};

struct WalkOptions {
    // Folders are listed and files hashed on this many threads; 0 picks one per processor, at
    // most 8.
    unsigned threads = 0;
};

// Every regular file under `folder`, in walk order: names beginning with "." and everything
// that is not a folder or a regular file (links included) are left out. A folder that cannot be
// opened or a file that cannot be read gives "write-failed".
[[nodiscard]] Result<SiteFiles> walk_site_files(const std::filesystem::path& folder,
                                                const WalkOptions& options = {});

// The manifest as the service reads it, {"files":{path:{"sha":...,"size":...}}}: one member per
// distinct path (the later entry wins), written as the JSON writer writes it, compact with the
// paths in byte order. Written directly, as a tree of many thousand members is slow to build,
// write and free.
[[nodiscard]] std::string manifest_json(const std::vector<SiteFile>& files);

}  // namespace kelvo
