/*
 * Reads three environment variables over the default GitHubOptions; an empty XDG_DATA_HOME counts
 * as unset, while an empty KELVOPOST_FRESH counts as set.
 */
#include "github/github_options.h"

#include <cstdlib>

namespace kelvo {

GitHubOptions github_options_from_environment() {
    GitHubOptions options;
    options.fresh = std::getenv("KELVOPOST_FRESH") != nullptr;
    if (const char* home = std::getenv("HOME")) {
        options.home = home;
    }
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
        options.data_home = data_home;
    }
    return options;
}

}  // namespace kelvo
