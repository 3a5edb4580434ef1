#pragma once

#include <string>

#include "support/problem.h"

namespace kelvo::platform {

// Starts the desktop's default application for the link's scheme (x-scheme-handler/SCHEME) with
// the link as its argument, and does not wait for it. "open-failed" with the reason when no
// application is registered for the scheme or it cannot be started.
Result<void> open_with_scheme_handler(const std::string& link);

}  // namespace kelvo::platform
