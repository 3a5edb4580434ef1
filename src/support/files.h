#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <expected>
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
    // Closes it now: 0, or the errno of a failed close, which a writer must not ignore, as written
    // data may fail to reach the file only here.
    [[nodiscard]] int close();

private:
    int m_fd = -1;
};

// An open folder listing, closed with its owner.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Reads `fd` from where it stands into `buffer` until `capacity` bytes, the end of the file, or
// `expected` bytes (its size when opened, which spares the usual file a read past its end);
// answers the count, or the errno of a failed read.
[[nodiscard]] std::expected<std::size_t, int> read_into(int fd, char* buffer, std::size_t capacity,
                                                        std::size_t expected = SIZE_MAX);

// What `fd` holds from where it stands to its end, or its first `limit` bytes; `size` (its size
// when known) sizes the string at once. The errno of a failed read.
[[nodiscard]] std::expected<std::string, int> read_to_string(int fd,
                                                             std::size_t limit = std::string::npos,
                                                             std::size_t size = 0);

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

// Makes the folder and its missing parents readable by this user alone (0700), and takes group
// and others' access from the folder when it exists already; a link at its place is left as it
// is. 0, or the errno of the failure.
[[nodiscard]] int make_private_folder(const std::filesystem::path& folder);

}  // namespace kelvo
