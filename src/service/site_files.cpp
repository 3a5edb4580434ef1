#include "service/site_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "support/os_error.h"
#include "support/text.h"

namespace kelvo {

namespace {

struct FoundFile {
    std::string path;
    std::filesystem::path location;
};

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : m_dir(dir) {}
    ~DirCloser() { ::closedir(m_dir); }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* m_dir;
};

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() { ::close(m_fd); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

// The listing part of the walk: folders taken last-in first-out, entries in the order the
// system lists them.
Result<std::vector<FoundFile>> list_site_files(const std::filesystem::path& root) {
    std::vector<FoundFile> found;
    std::vector<std::pair<std::filesystem::path, std::string>> stack{{root, std::string()}};
    while (!stack.empty()) {
        auto [folder, relative] = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            return fail("write-failed", os_error_text(errno));
        }
        DirCloser closer(dir);
        const int dir_fd = ::dirfd(dir);
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;  // the end, or an error that ends this folder's listing silently
            }
            const std::string_view raw(entry->d_name);
            if (raw.starts_with('.')) {
                continue;
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG) {
                continue;
            }
            const std::string name = utf8_make_valid(raw);
            std::string path = relative.empty() ? name : relative + "/" + name;
            if (type == DT_DIR) {
                stack.emplace_back(folder / std::string(raw), std::move(path));
            } else {
                found.push_back(FoundFile{std::move(path), folder / std::string(raw)});
            }
        }
    }
    return found;
}

std::string hex_of(const unsigned char* digest, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    return hex;
}

// Reads the file to its end through `buffer`, hashing as it goes; nothing is kept.
Result<std::pair<std::string, std::uint64_t>> hash_file(const std::filesystem::path& location,
                                                        std::vector<char>& buffer) {
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("write-failed", os_error_text(errno));
    }
    FdCloser closer(fd);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return fail("write-failed", "SHA-256 is not available");
    }
    std::uint64_t size = 0;
    while (true) {
        const auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write-failed", os_error_text(errno));
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
        size += static_cast<std::uint64_t>(count);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return std::pair{hex_of(digest, length), size};
}

unsigned thread_count(const WalkOptions& options, std::size_t files) {
    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    }
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files, 1)));
}

}  // namespace

Result<std::vector<SiteFile>> walk_site_files(const std::filesystem::path& folder,
                                              const WalkOptions& options) {
    auto found = KELVO_TRY(list_site_files(folder));
    std::vector<SiteFile> files(found.size());
    std::vector<std::optional<Problem>> failures(found.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<char> buffer(1 << 20);
        for (std::size_t i = next++; i < found.size(); i = next++) {
            auto hashed = hash_file(found[i].location, buffer);
            if (!hashed) {
                failures[i] = std::move(hashed.error());
                continue;
            }
            files[i] = SiteFile{std::move(found[i].path), std::move(hashed->first),
                                std::move(found[i].location), hashed->second};
        }
    };
    const unsigned threads = thread_count(options, found.size());
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back(work);
    }
    work();
    workers.clear();
    // The first unreadable file in walk order is the one reported.
    for (auto& failure : failures) {
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
    }
    return files;
}

Manifest manifest_of(const std::vector<SiteFile>& files) {
    Manifest manifest;
    for (const auto& file : files) {
        manifest[file.path] = ManifestFile{file.sha, file.size};
    }
    return manifest;
}

}  // namespace kelvo
