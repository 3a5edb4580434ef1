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

struct Stat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid ...". The name may hold spaces and parentheses, so it
// ends at the last ')'.
std::optional<Stat> read_stat(const char* pid) {
    const std::string path = std::string("/proc/") + pid + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::array<char, 512> buffer{};
    const auto count = ::read(fd.get(), buffer.data(), buffer.size() - 1);
    if (count <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 4 > text.size()) {
        return std::nullopt;
    }
    Stat stat;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    stat.state = text[close + 2];
    const auto rest = text.substr(close + 4);
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), stat.parent);
    if (parsed.ec != std::errc{}) {
        return std::nullopt;
    }
    return stat;
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<pid_t> running_children(std::string_view prefix) {
    std::vector<pid_t> found;
    const std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
    if (!proc) {
        return found;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
            name.data() + name.size()) {
            continue;
        }
        const auto stat = read_stat(entry->d_name);
        if (stat && stat->parent == self && stat->state != 'Z' && stat->state != 'X' &&
            stat->name.starts_with(prefix)) {
            found.push_back(pid);
        }
    }
    return found;
}

}  // namespace kelvo::platform
