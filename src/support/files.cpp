#include "support/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

namespace {

// Reads until `bytes` is full (`limit`) or the end; false with errno set on a read error.
bool read_all(int fd, std::string& bytes, std::size_t limit) {
    char chunk[65536];
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - bytes.size());
        const ssize_t count = ::read(fd, chunk, want);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
}

Result<std::string> read_from(const std::filesystem::path& path, std::size_t limit,
                              std::string_view code) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(code, os_error_text(errno));
    }
    std::string bytes;
    struct stat info {};
    if (limit == std::string::npos && ::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    } else if (limit != std::string::npos) {
        bytes.reserve(limit);
    }
    const bool read = read_all(fd, bytes, limit);
    const int error = errno;
    ::close(fd);
    if (!read) {
        return fail(code, os_error_text(error));
    }
    return bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::string_view code) {
    return read_from(path, std::string::npos, code);
}

Result<std::string> read_urandom(std::size_t count, std::string_view code) {
    auto bytes = KELVO_TRY(read_from("/dev/urandom", count, code));
    if (bytes.size() != count) {
        return fail(code, "failed to fill whole buffer");
    }
    return bytes;
}

Result<std::string> sha256_file(const std::filesystem::path& path, std::string_view code) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(code, os_error_text(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail(code, "SHA-256 is not available");
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        if (stop_requested()) {
            ::close(fd);
            return std::unexpected(stopped(code));
        }
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (error != 0) {
        return fail(code, os_error_text(error));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    std::string out;
    append_lower_hex(out, std::span(digest.data(), length));
    return out;
}

Result<void> write_all(int fd, std::string_view bytes, std::string_view code) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(code, os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view code) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(code, os_error_text(errno));
    }
    if (auto written = write_all(fd, bytes, code); !written) {
        ::close(fd);
        return written;
    }
    // A close interrupted by a signal has still released the descriptor on Linux.
    if (::close(fd) != 0 && errno != EINTR) {
        return fail(code, os_error_text(errno));
    }
    return {};
}

}  // namespace kelvo
