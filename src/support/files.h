#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// The whole file; a failure gives `code` with the system's error text.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, std::string_view code);

// `count` bytes from /dev/urandom; a failure gives `code` with the system's error text.
[[nodiscard]] Result<std::string> read_urandom(std::size_t count, std::string_view code);

}  // namespace kelvo
