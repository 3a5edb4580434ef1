#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/problem.h"

namespace kelvo {

// Where a site's index.html is (or will be after the build), relative to the repository's top
// folder, and whether npm must build it first.
struct BuildPlan {
    std::string folder;
    bool build = false;

    bool operator==(const BuildPlan&) const = default;
};

// A built site, a ready-made one, or "not-a-site" with the kind ("extension", "mobile", "bot",
// "server", "notebook", "script"), or "no-page". A ready-made site whose index.html is a site
// generator's template gives "needs-generator" with that page's path. Only reads files, and only
// inside `top`: a link there that leads out gives "unsafe-link".
[[nodiscard]] Result<BuildPlan> detect_project_kind(const std::filesystem::path& top);

// Whether a requirements or pyproject text names one of the packages: a line starting with it,
// or a double quote followed by it anywhere.
[[nodiscard]] bool python_mentions(std::string_view text,
                                   const std::vector<std::string_view>& names);

// The lower-case extensions of the entries directly in the folder.
[[nodiscard]] std::vector<std::string> root_extensions(const std::filesystem::path& folder);
[[nodiscard]] bool is_notebook_ext(const std::vector<std::string>& extensions);
[[nodiscard]] bool is_script_ext(const std::vector<std::string>& extensions);

}  // namespace kelvo
