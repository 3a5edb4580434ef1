#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/problem.h"

namespace kelvo {

// Where known tools write a built static site when it is not in the folder the build plan names
// (Gatsby's "public", Docusaurus's "build", Angular's "dist/<project>/browser", ...). The table
// is shared with the workflow script that GitHub runs, so both routes find the same folder.
struct OutputFolders {
    std::string package;               // listed in "dependencies" or "devDependencies"
    std::vector<std::string> folders;  // tried in order; "*" stands for any one folder name
};

// The table, in order.
[[nodiscard]] const std::vector<OutputFolders>& known_output_folders();

// The first folder, relative to `top`, that the table names for a package the project's
// "package.json" lists and that holds "index.html" (a regular file inside `top`). "*" matches
// folders in name order, neither hidden ones nor "node_modules".
[[nodiscard]] Result<std::optional<std::string>> known_output_folder(
    const std::filesystem::path& top);

}  // namespace kelvo
