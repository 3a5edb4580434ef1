#include "support/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace kelvo {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace kelvo
