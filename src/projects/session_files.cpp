/*
 * Lists the session files of two assistants by modification time and reads the working folder out
 * of one of them. Collecting opens no session file: it takes types and times from the folder
 * listings, so a caller can sort everything first and then open only the few newest. Reading goes
 * line by line through a fixed buffer and stops at the first line that names a folder, which keeps
 * large files cheap. Failures are not reported: a folder or file that cannot be read contributes
 * nothing.
 */
#include "projects/session_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_lines = 200;

// The part after the last dot; a name whose only dot comes first has none.
bool has_jsonl_extension(std::string_view name) {
    // "a.b.jsonl" passes; ".jsonl" does not, since its only dot is at position 0.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

SessionTime modification_time(const struct stat& info) {
    return {.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
            .nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// Lines of a file read through an 8 KiB buffer; a line ends at a line feed, which goes with a
// carriage return before it. The last line needs no line feed.
class LineReader {
public:
    enum class Line { read, too_long, end };

    explicit LineReader(const fs::path& file) : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}

    [[nodiscard]] bool is_open() const { return static_cast<bool>(m_fd); }

    // `end` at the end of the file or at a read error; `too_long` for a line of more than
    // max_session_line_bytes, read to its end and dropped.
    Line next(std::string& line) {
        line.clear();
        bool too_long = false;
        // The size is tested before appending, so `line` never grows past the limit. Once a line
        // is too long its further parts are dropped, but the scan goes on to the line feed, so
        // that the next call starts at a new line. A carriage return before the line feed counts
        // towards the limit, being removed only afterwards.
        const auto keep = [&](std::string_view part) {
            if (too_long) {
                return;
            }
            if (line.size() + part.size() > max_session_line_bytes) {
                too_long = true;
                line.clear();
                return;
            }
            line.append(part);
        };
        // Tells an unterminated last line from the end of the file; `line` cannot, as it is also
        // empty after an overlong line was dropped. For "a\nb" the calls give "a", then "b"
        // because bytes were seen before read returned 0, then `end`.
        bool started = false;
        while (true) {
            const std::string_view buffered(m_buffer.data() + m_begin, m_end - m_begin);
            if (const auto feed = buffered.find('\n'); feed != std::string_view::npos) {
                keep(buffered.substr(0, feed));
                m_begin += feed + 1;
                if (too_long) {
                    return Line::too_long;
                }
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return Line::read;
            }
            keep(buffered);
            started = started || !buffered.empty();
            // The buffered bytes have been handed to `keep`, so the whole buffer is free for the
            // next read. Empty bounds also hold if that read fails.
            m_begin = m_end = 0;
            ssize_t count;
            do {
                // A signal may interrupt the read before any byte arrives; that is retried, not
                // taken for an error.
                count = ::read(m_fd.get(), m_buffer.data(), m_buffer.size());
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                return Line::end;
            }
            if (count == 0) {
                return !started ? Line::end : too_long ? Line::too_long : Line::read;
            }
            m_end = static_cast<std::size_t>(count);
        }
    }

private:
    UniqueFd m_fd;
    std::array<char, 8192> m_buffer{};
    // The bytes from m_begin up to, but not including, m_end are read from the file but not yet
    // handed out. They carry over between calls, as one read can bring several lines.
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

std::optional<std::string> text_at(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> cwd_of(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // The top-level "cwd" wins over the one in "payload". One that is not a string counts as
    // missing, so the payload is still tried.
    if (auto cwd = text_at(value, "cwd")) {
        return cwd;
    }
    const auto payload = value.find("payload");
    if (payload != value.end() && payload->is_object()) {
        return text_at(*payload, "cwd");
    }
    return std::nullopt;
}

}  // namespace

// `depth` is the number of levels still allowed below `folder`: with 2, files in folder, folder/a
// and folder/a/b are collected, and those in folder/a/b/c are not.
void collect_session_files(const fs::path& folder, unsigned depth, std::vector<SessionFile>& list) {
    // readdir's entry types and one fstatat per file: a home may hold tens of thousands of
    // sessions, all collected before any is opened.
    const auto close = [](DIR* listing) { ::closedir(listing); };
    // The listing is closed on every way out. It stays open while subfolders are visited, so a
    // call with depth 5 holds up to six listings at once.
    std::unique_ptr<DIR, decltype(close)> listing(::opendir(folder.c_str()), close);
    if (!listing) {
        return;
    }
    const int fd = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const bool wanted = has_jsonl_extension(name);
        struct stat info {};
        bool have_info = false;
        unsigned char type = entry->d_type;
        // Some file systems leave the type unknown, and then only fstatat can tell it. Otherwise
        // the call is made just for wanted files, which need their time; other names cost nothing
        // more.
        if (type == DT_UNKNOWN || (type == DT_REG && wanted)) {
            have_info = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (type == DT_UNKNOWN) {
                if (!have_info) {
                    continue;
                }
                // DT_LNK stands here for everything that is neither folder nor regular file; the
                // branches below pass over it.
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
        }
        if (type == DT_DIR) {
            if (depth > 0) {
                collect_session_files(folder / name, depth - 1, list);
            }
        } else if (type == DT_REG && wanted) {
            // A file whose time cannot be read is still listed. Its zero time sorts it behind
            // every file changed after 1970 began.
            list.push_back({.modified = have_info ? modification_time(info) : SessionTime{},
                            .path = folder / name});
        }
    }
}

std::vector<SessionFile> newest_session_files(const fs::path& home) {
    std::vector<SessionFile> files;
    collect_session_files(home / ".claude/projects", 2, files);
    collect_session_files(home / ".codex/sessions", 5, files);
    // Seconds are compared before nanoseconds, following the member order of SessionTime: {100, 5}
    // comes before {100, 2}, and that before {99, 900}.
    std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) {
        return a.modified > b.modified;
    });
    return files;
}

std::optional<std::string> read_session_cwd(const fs::path& file) {
    LineReader reader(file);
    if (!reader.is_open()) {
        return std::nullopt;
    }
    std::string line;
    // Overlong and unparsable lines count towards the limit too, so the number of lines read stays
    // bounded.
    for (std::size_t count = 0; count < max_lines; ++count) {
        const auto read = reader.next(line);
        if (read == LineReader::Line::end) {
            break;
        }
        if (read == LineReader::Line::too_long) {
            continue;
        }
        if (!is_valid_utf8(line)) {
            return std::nullopt;
        }
        // With exceptions off, a line that does not parse gives a discarded value. That is no
        // object, so cwd_of finds nothing and the next line is tried.
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (auto cwd = cwd_of(value)) {
            return cwd;
        }
    }
    return std::nullopt;
}

}  // namespace kelvo
