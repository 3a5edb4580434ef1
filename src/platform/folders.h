#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo::platform {

// The user's entry in the password database, when it names a home folder.
std::optional<std::string> password_database_home();

using HomeLookup = std::function<std::optional<std::string>()>;

// HOME when set and not empty, else the password database's home folder.
std::optional<std::filesystem::path> home_folder(
    const HomeLookup& database_home = password_database_home);

// The XDG base folders: the variable when it holds an absolute path, else the default under
// the home folder. Problem "unknown path" when there is no home folder to fall back on.
Result<std::filesystem::path> data_home(const HomeLookup& database_home = password_database_home);
Result<std::filesystem::path> config_home();
Result<std::filesystem::path> cache_home(const HomeLookup& database_home = password_database_home);

// The application data folder: data home joined with the identifier; "no-app-folder" with
// detail "unknown path" when it cannot be named.
Result<std::filesystem::path> app_folder(std::string_view identifier,
                                         const HomeLookup& database_home = password_database_home);

// Where the web view keeps its own data and cache: the shell places them here, and the exit
// clean-up removes them from here.
struct WebViewFolders {
    std::filesystem::path data;   // app folder/webkit
    std::filesystem::path cache;  // cache home/identifier
};
Result<WebViewFolders> web_view_folders(std::string_view identifier,
                                        const HomeLookup& database_home = password_database_home);

}  // namespace kelvo::platform
