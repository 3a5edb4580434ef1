#pragma once

#include <string>
#include <system_error>

namespace kelvo {

// "No such file or directory (os error 2)": the text and the number a user can search for.
[[nodiscard]] std::string system_error_text(const std::error_code& error);
[[nodiscard]] std::string system_error_text(int error_number);

}  // namespace kelvo
