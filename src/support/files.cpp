/*
 * Reads, writes and hashes files through plain descriptors, and makes folders private to the user.
 * Whole-file reads go from `read_from` through `read_to_string` to `read_into`, while
 * `sha256_file` calls `read_into` itself to keep only one piece in memory. The helpers below that
 * level answer a bare errno, which the callers with a `code` turn into a Problem. `UniqueFd` owns
 * the descriptors opened here, so an early return closes them.
 */
#include "support/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        // The former descriptor moves into a local, whose destructor closes it on leaving the
        // block.
        const UniqueFd old(std::exchange(m_fd, other.release()));
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    // A failed close here has nobody to tell; a writer that must know closes with close() first.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int UniqueFd::close() {
    // Nothing open counts as success, so a second call, or one on a file never opened, answers 0.
    if (m_fd < 0) {
        return 0;
    }
    // Linux releases the descriptor even when a signal interrupts the close: never close twice.
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

std::expected<std::size_t, int> read_into(int fd, char* buffer, std::size_t capacity,
                                          std::size_t expected) {
    std::size_t filled = 0;
    while (filled < capacity) {
        const auto count = ::read(fd, buffer + filled, capacity - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        // A read of 0 is the end of the file, so a count below `capacity` is no error.
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
        if (filled == expected) {
            break;
        }
    }
    return filled;
}

std::expected<std::string, int> read_to_string(int fd, std::size_t limit, std::size_t size) {
    constexpr std::size_t piece = 65536;
    std::string bytes;
    std::size_t filled = 0;
    // An unknown size of 0 still asks for a whole piece, as a buffer of no bytes would look like
    // the end.
    std::size_t want = std::max(size, piece);
    while (filled < limit) {
        bytes.resize(filled + std::min(want, limit - filled));
        const auto count = read_into(fd, bytes.data() + filled, bytes.size() - filled);
        if (!count) {
            return std::unexpected(count.error());
        }
        filled += *count;
        // `read_into` stops short only at the end. A file of 200000 bytes with its size known
        // fills the string exactly, so one more round of 65536 finds the end; this also catches a
        // file that has grown meanwhile.
        if (filled < bytes.size()) {
            break;  // the end
        }
        want = piece;
    }
    bytes.resize(filled);
    return bytes;
}

namespace {

Result<std::string> read_from(const std::filesystem::path& path, std::size_t limit,
                              std::string_view code) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(code, os_error_text(errno));
    }
    struct stat info {};
    std::size_t size = limit;
    if (limit == std::string::npos) {
        // Some files, those under /proc among them, report size 0 though they hold data; they are
        // read piece by piece.
        size = ::fstat(fd.get(), &info) == 0 && info.st_size > 0
                   ? static_cast<std::size_t>(info.st_size)
                   : 0;
    }
    auto bytes = read_to_string(fd.get(), limit, size);
    if (!bytes) {
        return fail(code, os_error_text(bytes.error()));
    }
    return std::move(*bytes);
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::string_view code) {
    return read_from(path, std::string::npos, code);
}

Result<std::string> read_urandom(std::size_t count, std::string_view code) {
    auto bytes = KELVO_TRY(read_from("/dev/urandom", count, code));
    // The limit caps the read at `count`, so a difference here can only mean too few bytes.
    if (bytes.size() != count) {
        return fail(code, "failed to fill whole buffer");
    }
    return bytes;
}

Result<std::string> sha256_file(const std::filesystem::path& path, std::string_view code) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(code, os_error_text(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return fail(code, "SHA-256 is not available");
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Asked before each piece of 1 MiB, so a stop doesn't wait for the rest of a large file.
        if (stop_requested()) {
            return std::unexpected(stopped(code));
        }
        const auto count = read_into(fd.get(), buffer.data(), buffer.size());
        if (!count) {
            return fail(code, os_error_text(count.error()));
        }
        if (*count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), *count);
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
        // A short write leaves the remainder for the next round: 4 of 10 bytes written leave a
        // view of 6.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view code) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return fail(code, os_error_text(errno));
    }
    KELVO_TRY(write_all(fd.get(), bytes, code));
    // Closed by hand because the destructor would drop the error.
    if (const int error = fd.close(); error != 0) {
        return fail(code, os_error_text(error));
    }
    return {};
}

int make_private_folder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return ENOENT;
    }
    const auto parent = folder.parent_path();
    // The root is its own parent, which ends the recursion. Parents that exist are not touched.
    if (!parent.empty() && parent != folder && ::access(parent.c_str(), F_OK) != 0) {
        if (const int error = make_private_folder(parent); error != 0) {
            return error;
        }
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return 0;  // the umask may only have taken more away
    }
    if (errno != EEXIST) {
        return errno;
    }
    // A link or anything but a folder fails to open here. The check and the change of mode then
    // act on the same opened folder, whatever happens to its name.
    const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!opened || ::fstat(opened.get(), &info) != 0) {
        return errno;
    }
    // Mode 0755 has bits in 077 and becomes 0700; 01755 keeps its sticky bit and becomes 01700.
    if ((info.st_mode & 077) != 0 && ::fchmod(opened.get(), info.st_mode & 07700) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace kelvo
