#include "support/settings.h"

// Settings::built_in() is defined by the settings library the program links
// (cmake/settings.cmake).

namespace kelvo {

std::string Settings::gh_folder_name() const {
    return "gh_" + gh_version + "_" + gh_platform;
}

std::string Settings::gh_archive_name() const {
    return gh_folder_name() + ".tar.gz";
}

std::string Settings::gh_download_url() const {
    return github_web + "/cli/cli/releases/download/v" + gh_version + "/" + gh_archive_name();
}

}  // namespace kelvo
