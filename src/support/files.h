#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// The whole file; a failure gives `code` with the system's error text.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::string_view code);

// `count` bytes from /dev/urandom; a failure gives `code` with the system's error text.
[[nodiscard]] Result<std::string> read_urandom(std::size_t count, std::string_view code);

// Every byte to the descriptor, short and interrupted writes repeated; a failure gives `code`
// with the system's error text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes, std::string_view code);

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read a piece at a time;
// a failure gives `code` with the system's error text.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path,
                                              std::string_view code);

// Creates or truncates the file (0666 before the umask) and writes all of it; a failure gives
// `code` with the system's error text.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                                      std::string_view code);

}  // namespace kelvo
