#pragma once

#include <cstddef>
#include <filesystem>

namespace kelvo::bench {

// Writes `files` text files of source-like words, `megabytes` MB in all, into 50 × 7 folders
// under `folder`; the same tree on every run. No file holds anything the secret scan finds.
void generate_tree(const std::filesystem::path& folder, std::size_t files, std::size_t megabytes);

// The same tree, generated unless a finished one from an earlier run is there (marked by a
// ".generated" file, which a run cut short never writes).
void ensure_tree(const std::filesystem::path& folder, std::size_t files, std::size_t megabytes);

}  // namespace kelvo::bench
