#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "repo/project_kind.h"
#include "support/process.h"

namespace kelvo {

struct BuildOptions {
    std::uint64_t npm_seconds = 600;  // each npm run
};

// The folder to upload: the build's output folder for a plan that needs a build (run with the
// downloaded Node.js; the plan's folder, else a known output folder of the project's tools),
// else a copy of the ready-made site in `work`/"site".
[[nodiscard]] Result<std::filesystem::path> build_site(const std::filesystem::path& app_folder,
                                                       const std::filesystem::path& top,
                                                       const BuildPlan& plan,
                                                       const std::filesystem::path& work,
                                                       const BuildOptions& options = {});

// npm from `bin` in `top`, with PATH leading to `bin` and its cache (and node-gyp's downloads)
// in the data folder's npm_state_folder; "build-failed" on a failure or at the deadline. Each
// output keeps only its last kept_tail_bytes.
[[nodiscard]] Result<RunOutput> run_npm(const std::filesystem::path& app_folder,
                                        const std::filesystem::path& bin,
                                        const std::filesystem::path& top,
                                        const std::vector<std::string>& args,
                                        std::uint64_t seconds = 600);

// Whether the copy of a ready-made site leaves out an entry of this name: hidden names, packages
// and the AI's notes, in any letter case.
[[nodiscard]] bool copy_leaves_out(std::string_view name);

// Copies regular files and folders, leaving out what copy_leaves_out names at every depth, and
// symbolic links. Errors give "write-failed" with the system's text.
[[nodiscard]] Result<void> copy_site(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

}  // namespace kelvo
