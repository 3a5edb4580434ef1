#include "support/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace kelvo {

std::string os_error_text(int error) {
    char buffer[256] = {};
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error);
}

}  // namespace kelvo
