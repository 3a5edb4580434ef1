/*
 * Formats an error as its message and number; a bare number is taken as an errno value through the
 * generic category.
 */
#include "github/system_error.h"

#include <fmt/format.h>

namespace kelvo {

std::string system_error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string system_error_text(int error_number) {
    return system_error_text(std::error_code(error_number, std::generic_category()));
}

}  // namespace kelvo
