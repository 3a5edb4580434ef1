#pragma once

#include <string>

#include "support/problem.h"

namespace kelvo::platform {

// Opens an address with the desktop's default handler for its scheme; "open-failed" with the
// reason when there is none or it cannot be started.
Result<void> open_url(const std::string& url);

}  // namespace kelvo::platform
