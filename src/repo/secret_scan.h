#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "repo/secret_match.h"
#include "support/problem.h"

namespace kelvo {

struct ScanOptions {
    // Folders are listed and files read and searched on this many threads; 0 picks one per
    // processor, at most 8. Findings keep the walk's order whatever the number.
    unsigned threads = 0;
};

// Largest file that is read; bigger ones are passed over.
inline constexpr std::uint64_t max_scanned_file = 5 * 1024 * 1024;

// Walks `folder` (under `root`) depth first and appends one "path: label" line per file that
// looks like it holds a secret: an environment file, a private key, a known API-token form.
// "node_modules" folders are skipped, links are neither followed nor read, and large and
// non-UTF-8 files are passed over. A folder or file that cannot be opened or read gives
// "write-failed" with its path and the system's text: what was not read was not checked.
[[nodiscard]] Result<void> scan_secrets(const std::filesystem::path& root,
                                        const std::filesystem::path& folder,
                                        std::vector<std::string>& findings,
                                        const ScanOptions& options = {});

}  // namespace kelvo
