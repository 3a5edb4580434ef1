#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/problem.h"

namespace kelvo {

// What the projects commands take from the desktop, filled once at start-up; tests point the
// home folder at a temp folder and record the links instead of opening them.
struct ProjectsOptions {
    // HOME; empty when it is unset, which makes every folder below it relative to the working
    // folder.
    std::filesystem::path home{};
    // Opens a claude: link with the desktop's handler for it; the error's detail is the system's
    // text. Unset: no handler.
    std::function<Result<void>(const std::string& link)> open_link{};
};

}  // namespace kelvo
