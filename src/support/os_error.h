#pragma once

#include <string>
#include <system_error>

namespace kelvo {

// The operating system's text for an error number, as the page shows it:
// "Permission denied (os error 13)".
[[nodiscard]] std::string os_error_text(int error_number);
[[nodiscard]] std::string os_error_text(const std::error_code& error);

}  // namespace kelvo
