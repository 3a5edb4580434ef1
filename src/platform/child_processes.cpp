/*
 * Finds this process's running children by scanning /proc. Each numeric folder's stat line is
 * parsed into an entry, and the entries are then filtered by parent, state and name. The result is
 * a snapshot: processes may start or end while the scan runs.
 */
#include "platform/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "support/files.h"

namespace kelvo::platform {
namespace {

// /proc/<pid>/stat: "pid (name) state ppid ...". The name may hold spaces and parentheses, so it
// ends at the last ')'.
std::optional<ProcessEntry> read_stat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    // Only the fields up to the parent's pid are needed, and they stand at the front, so a cut-off
    // tail does no harm.
    std::array<char, 512> buffer{};
    const auto count = ::read(fd.get(), buffer.data(), buffer.size() - 1);
    if (count <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // The state stands two places after the ')' and the parent four. In "7 (a) b) S 1" the last
    // ')' is at 7, so the name is "a) b", the state is at 9 and the parent at 11. Shorter text is
    // rejected before it is indexed.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 4 > text.size()) {
        return std::nullopt;
    }
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = std::string(text.substr(open + 1, close - open - 1));
    entry.state = text[close + 2];
    const auto rest = text.substr(close + 4);
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), entry.parent);
    if (parsed.ec != std::errc{}) {
        return std::nullopt;
    }
    return entry;
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> found;
    const std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        // The whole name must parse as a number, which skips entries such as "self" and "meminfo".
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
            name.data() + name.size()) {
            continue;
        }
        // A process that ended since its folder was listed gives no entry and is left out.
        if (auto process = read_stat(pid)) {
            found.push_back(std::move(*process));
        }
    }
    return found;
}

std::vector<pid_t> running_children(std::string_view prefix) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto& process : list_processes()) {
        // An exited child keeps its entry and parent until it is reaped, so the state must be
        // tested too.
        if (process.parent == self && process.state != 'Z' && process.state != 'X' &&
            process.name.starts_with(prefix)) {
            found.push_back(process.pid);
        }
    }
    return found;
}

}  // namespace kelvo::platform
