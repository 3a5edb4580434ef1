/*
 * Opens folders, lists them through descriptors and hands out page-aligned buffers for reading
 * files. A descriptor from open_folder_below goes into list_folder, whose listing takes it over,
 * and join_path makes the relative path for the next level down. Failures come back as errno
 * values.
 */
#include "support/tree_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace kelvo {

namespace {

constexpr std::size_t page = 4096;

}  // namespace

unsigned walk_threads(unsigned requested) {
    // hardware_concurrency may answer 0 when it cannot tell, which becomes 1 thread; 32 processors
    // give 8. An explicit request is not limited.
    return requested != 0 ? requested : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append("/").append(name);
    return path;
}

std::expected<FolderListing, int> list_folder(UniqueFd fd) {
    FolderListing listing;
    listing.dir.reset(::fdopendir(fd.get()));
    if (!listing.dir) {
        return std::unexpected(errno);
    }
    (void)fd.release();  // the listing closes it now
    while (true) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so it has to be cleared before each call for the two to be told apart.
        errno = 0;
        const dirent* entry = ::readdir(listing.dir.get());
        if (entry == nullptr) {
            listing.error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        listing.entries.push_back(FolderEntry{std::string(name), entry->d_type});
    }
    return listing;
}

std::expected<UniqueFd, int> open_folder_below(int top, const std::string& relative) {
    const int fd = ::openat(top, relative.empty() ? "." : relative.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    return UniqueFd(fd);
}

// The allocation is rounded up to whole pages, so 5000 bytes take 8192, while size() still answers
// 5000.
PageBuffer::PageBuffer(std::size_t size)
    : m_data(static_cast<char*>(
          ::operator new[]((size + page - 1) / page * page, std::align_val_t{page}))),
      m_size(size) {}

void PageBuffer::Free::operator()(char* data) const {
    ::operator delete[](data, std::align_val_t{page});
}

}  // namespace kelvo
