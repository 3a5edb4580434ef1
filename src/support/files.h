#pragma once

#include <dirent.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/problem.h"

namespace kelvo {

// An open descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over to a new owner.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// An open folder listing, closed with its owner.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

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
