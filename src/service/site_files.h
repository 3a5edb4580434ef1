#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/service_client.h"
#include "support/problem.h"

namespace kelvo {

// One regular file of a site folder, as found by the walk.
struct SiteFile {
    std::string path;  // relative to the site folder, components joined by "/"
    std::string sha;   // 64 lower-case hexadecimal digits
    std::filesystem::path location;
    std::uint64_t size = 0;
};

struct WalkOptions {
    // Files are hashed on this many threads; 0 picks one per processor, at most 8.
    unsigned threads = 0;
};

// Every regular file under `folder`, in walk order: names beginning with "." and everything
// that is not a folder or a regular file (links included) are left out. A folder that cannot be
// opened or a file that cannot be read gives "write-failed".
[[nodiscard]] Result<std::vector<SiteFile>> walk_site_files(const std::filesystem::path& folder,
                                                            const WalkOptions& options = {});

// One member per distinct path; the later entry wins.
[[nodiscard]] Manifest manifest_of(const std::vector<SiteFile>& files);

}  // namespace kelvo
