#pragma once

#include <string>

namespace kelvo {

// The system's description of an errno value with its number, as every error text of ours
// words it: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int error);

}  // namespace kelvo
