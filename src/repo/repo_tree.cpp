/*
 * Resolves paths under a top folder by walking them part by part, so that each link is seen before
 * it is followed and a path that ends up outside is refused. The top folder is made canonical
 * first, then resolve_from runs follow on each longer prefix and tests the place it reaches.
 * check_links does this for the links found in a tree; open_repo_file opens the resolved path, and
 * read_repo_file reads from that descriptor. Refusals travel up as a Problem, while a path with
 * nothing there is an empty optional.
 */
#include "repo/repo_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include <fmt/format.h>

#include "support/files.h"
#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

// As the system's own limit on links followed in one path.
constexpr int max_links = 40;

// File names may hold any bytes, so they are made valid UTF-8 before they enter a message.
std::string shown(const fs::path& relative) {
    return utf8_make_valid(relative.string());
}

Problem unsafe(const fs::path& relative, std::string_view what) {
    return make_problem("unsafe-link", fmt::format("{}: a link {}", shown(relative), what));
}

Problem unreadable(const fs::path& relative, int error) {
    return make_problem("write-failed",
                        fmt::format("{}: {}", shown(relative), os_error_text(error)));
}

// Compares whole parts, so "/w/ab" is not inside "/w/a": its relative form is "../ab". `top`
// itself gives "." and counts as inside. Nothing is looked up on disk, so both paths must already
// be free of links.
bool is_inside(const fs::path& top, const fs::path& path) {
    const auto relative = path.lexically_relative(top);
    return !relative.empty() && *relative.begin() != "..";
}

struct Place {
    fs::path path;  // free of links where something exists
    bool exists = false;
};

// Walks `relative` from `top` one part at a time as the system would, links followed; past the
// first part that does not exist the rest is taken as written.
Result<Place> follow(const fs::path& top, const fs::path& relative) {
    // The parts still to walk; a link's target is put in front of them.
    std::deque<fs::path> pending(relative.begin(), relative.end());
    fs::path current = top;
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        // What exists of `current` holds no links, so dropping its last part gives the real
        // parent. The parent of "/" is "/" itself.
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        // An absolute link target starts with "/" as its first part and restarts the walk there,
        // not at `top`.
        if (part == part.root_path()) {
            current = part;
            continue;
        }
        current /= part;
        if (missing) {
            continue;
        }
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // ENOTDIR means a file stands where a folder would have to be, which counts as nothing
            // there.
            if (errno != ENOENT && errno != ENOTDIR) {
                return std::unexpected(unreadable(relative, errno));
            }
            missing = true;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            continue;
        }
        // Counted over the whole walk, so two links that point at each other end at the 41st step.
        if (++links > max_links) {
            return std::unexpected(unsafe(relative, "that cannot be followed"));
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            return std::unexpected(unreadable(relative, error.value()));
        }
        // A relative target starts from the folder that holds the link, so the link's own name
        // goes first. With "a/l" leading to "../b" and "c" still pending, the walk goes on from
        // "a" with "..", "b", "c" and reaches "b/c".
        current = current.parent_path();
        pending.insert(pending.begin(), target.begin(), target.end());
    }
    return Place{current, !missing};
}

// `top` free of links. Each leading part of `relative` in turn, so that the link that leads out
// is the one named.
Result<std::optional<fs::path>> resolve_from(const fs::path& top, const fs::path& relative) {
    fs::path prefix;
    // An empty or "." path runs no check below and resolves to `top` itself.
    Place place{top, true};
    for (const auto& part : relative) {
        if (part == "." || part.empty()) {
            continue;
        }
        prefix /= part;
        place = KELVO_TRY(follow(top, prefix));
        // Tested after each part, so a path that leaves through one part and returns through a
        // later one is still refused.
        if (!is_inside(top, place.path)) {
            return std::unexpected(unsafe(prefix, "that leads outside the repository"));
        }
    }
    if (!place.exists) {
        return std::nullopt;
    }
    return place.path;
}

// is_inside compares text, so a `top` that is itself reached through a link must be replaced by
// its real path first.
Result<fs::path> real_top(const fs::path& top) {
    std::error_code error;
    auto real = fs::canonical(top, error);
    if (error) {
        return std::unexpected(unreadable(top, error.value()));
    }
    return real;
}

}  // namespace

Result<std::optional<fs::path>> resolve_inside(const fs::path& top, const fs::path& relative) {
    return resolve_from(KELVO_TRY(real_top(top)), relative);
}

Result<void> check_links(const fs::path& top) {
    const fs::path real = KELVO_TRY(real_top(top));
    std::error_code error;
    // The entry an error is reported for; `top` stands in until the walk has given one.
    fs::path last = top;
    // By default the iterator does not descend into links to folders, so the walk stays in the
    // tree and cannot circle.
    fs::recursive_directory_iterator walk(top, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        last = walk->path();
        // An error must leave the loop before increment, which would clear it.
        if (!walk->is_symlink(error)) {
            if (error) {
                break;
            }
            continue;
        }
        const fs::path relative = last.lexically_relative(top);
        const auto target = KELVO_TRY(resolve_from(real, relative));
        struct stat info {};
        if (target && ::lstat(target->c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode)) {
            return std::unexpected(unsafe(relative, "to something that is not a file or folder"));
        }
    }
    if (error) {
        return std::unexpected(unreadable(last.lexically_relative(top), error.value()));
    }
    return {};
}

Result<std::optional<UniqueFd>> open_repo_file(const fs::path& top, const fs::path& relative) {
    const auto where = KELVO_TRY(resolve_inside(top, relative));
    if (!where) {
        return std::nullopt;
    }
    // Not blocking: a FIFO put there after the look would otherwise hold the open.
    UniqueFd fd(::open(where->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Tested on the descriptor, so the answer is about what was really opened. A failed open gives
    // nullopt too, not a Problem.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::optional<UniqueFd>(std::move(fd));
}

Result<std::optional<std::string>> read_repo_file(const fs::path& top, const fs::path& relative,
                                                  std::uint64_t limit) {
    const auto fd = KELVO_TRY(open_repo_file(top, relative));
    struct stat info {};
    if (!fd || ::fstat(fd->get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    // One byte more than the file had, to notice one that grew past the limit since.
    const auto size = static_cast<std::size_t>(info.st_size);
    auto bytes = read_to_string(fd->get(), size + 1, size + 1);
    // Any growth since the size was taken gives nullopt, even within `limit`: after 10 bytes were
    // seen, an answer of 11 is refused.
    if (!bytes || bytes->size() > size) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

}  // namespace kelvo
