#pragma once

#include <filesystem>
#include <string_view>

#include "platform/environment.h"
#include "support/problem.h"

namespace kelvo::platform {

// The XDG base folders: the variable's absolute path, else the default under the account's home
// folder. Problem "unknown path" when there is no home folder to fall back on.
Result<std::filesystem::path> data_home(const Environment& environment);
Result<std::filesystem::path> config_home(const Environment& environment);
Result<std::filesystem::path> cache_home(const Environment& environment);

// The application data folder: data home joined with the identifier; "no-app-folder" with
// detail "unknown path" when it cannot be named.
Result<std::filesystem::path> app_folder(std::string_view identifier,
                                         const Environment& environment = process_environment());

// Where the web view keeps its own data and cache: the shell places them here, and the exit
// clean-up removes them from here.
struct WebViewFolders {
    std::filesystem::path data;   // app folder/webkit
    std::filesystem::path cache;  // cache home/identifier
};
Result<WebViewFolders> web_view_folders(std::string_view identifier,
                                        const Environment& environment = process_environment());

}  // namespace kelvo::platform
