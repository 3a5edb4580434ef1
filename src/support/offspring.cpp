#include "support/offspring.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/files.h"

namespace kelvo {
namespace {

struct StatFields {
    char state = '?';
    pid_t parent = 0;
    unsigned long long start = 0;
};

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> read_small_file(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    auto text = read_to_string(file.get(), 64 * 1024);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

// /proc/<pid>/stat: "pid (name) state ppid ... starttime ...". The name may hold spaces and
// parentheses, so the fields are counted from the last ')': the state is the first of them and
// the start time, in clock ticks after boot, the twentieth.
std::optional<StatFields> read_stat(pid_t pid) {
    const auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) {
        return std::nullopt;
    }
    const auto close = text->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(*text).substr(close + 1);
    std::array<std::string_view, 20> fields{};
    std::size_t count = 0;
    while (count < fields.size()) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        fields[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (count < fields.size() || fields[0].size() != 1) {
        return std::nullopt;
    }
    const auto parent = parse_number<pid_t>(fields[1]);
    const auto start = parse_number<unsigned long long>(fields[19]);
    if (!parent || !start) {
        return std::nullopt;
    }
    return StatFields{.state = fields[0][0], .parent = *parent, .start = *start};
}

bool ended(const StatFields& stat) {
    return stat.state == 'Z' || stat.state == 'X';
}

// Every number in a folder of /proc, such as the processes of /proc or the threads of a task.
std::vector<pid_t> numbered_entries(const std::string& folder) {
    std::vector<pid_t> found;
    const UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        return found;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (auto number = parse_number<pid_t>(entry->d_name)) {
            found.push_back(*number);
        }
    }
    return found;
}

std::vector<pid_t> numbers_in(std::string_view text) {
    std::vector<pid_t> found;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(" \n"), text.size());
        if (auto number = parse_number<pid_t>(text.substr(0, end))) {
            found.push_back(*number);
        }
        text.remove_prefix(end);
    }
    return found;
}

// The children of `pid` as the kernel lists them for each of its threads; nothing when the
// kernel keeps no such list.
std::optional<std::vector<pid_t>> listed_children(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<pid_t> found;
    bool listed = false;
    for (const pid_t task : numbered_entries(tasks)) {
        if (auto text = read_small_file(tasks + "/" + std::to_string(task) + "/children")) {
            listed = true;
            const auto numbers = numbers_in(*text);
            found.insert(found.end(), numbers.begin(), numbers.end());
        }
    }
    if (!listed) {
        return std::nullopt;
    }
    return found;
}

// Every process below `root` now: by the kernel's lists of children, else by every process's
// parent.
std::vector<pid_t> below(pid_t root) {
    std::vector<pid_t> found;
    if (auto children = listed_children(root)) {
        std::vector<pid_t> pending = std::move(*children);
        while (!pending.empty()) {
            const pid_t pid = pending.back();
            pending.pop_back();
            found.push_back(pid);
            if (auto more = listed_children(pid)) {
                pending.insert(pending.end(), more->begin(), more->end());
            }
        }
        return found;
    }
    std::multimap<pid_t, pid_t> children;
    for (const pid_t pid : numbered_entries("/proc")) {
        if (auto stat = read_stat(pid)) {
            children.emplace(stat->parent, pid);
        }
    }
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (std::find(found.begin(), found.end(), it->second) == found.end()) {
                found.push_back(it->second);
                pending.push_back(it->second);
            }
        }
    }
    return found;
}

// Whether the process has one of the pipes open; "pipe:[INODE]" is how /proc names one.
bool holds_pipe(pid_t pid, const std::vector<ino_t>& pipes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        return false;  // gone, or another user's
    }
    std::array<char, 64> target{};
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto length =
            ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size());
        if (length <= 0) {
            continue;
        }
        std::string_view link(target.data(), static_cast<std::size_t>(length));
        if (!link.starts_with("pipe:[") || !link.ends_with(']')) {
            continue;
        }
        link.remove_prefix(6);
        link.remove_suffix(1);
        if (auto inode = parse_number<ino_t>(link);
            inode && std::find(pipes.begin(), pipes.end(), *inode) != pipes.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace

Offspring::Offspring(pid_t root, std::vector<UniqueFd> pipes)
    : m_root(root), m_pipe_ends(std::move(pipes)) {
    for (const UniqueFd& end : m_pipe_ends) {
        struct stat info {};
        if (::fstat(end.get(), &info) == 0) {
            m_pipes.push_back(info.st_ino);
        }
    }
}

bool Offspring::pipes_held() const {
    // A pipe that no process can write to any more says so, which spares the look through every
    // process in the usual case: the child has ended and nothing it started holds its outputs.
    return std::any_of(m_pipe_ends.begin(), m_pipe_ends.end(), [](const UniqueFd& end) {
        pollfd watched{.fd = end.get(), .events = 0, .revents = 0};
        return ::poll(&watched, 1, 0) >= 0 && (watched.revents & POLLHUP) == 0;
    });
}

void Offspring::note() {
    if (m_root <= 0) {
        return;
    }
    for (const pid_t pid : below(m_root)) {
        if (auto stat = read_stat(pid)) {
            m_noted[pid] = stat->start;
        }
    }
}

void Offspring::end() const {
    if (m_root <= 0) {
        return;
    }
    const pid_t self = ::getpid();
    std::set<std::pair<pid_t, unsigned long long>> killed;
    // A process may start another before its SIGKILL lands: once those killed are gone, look
    // again, until a look finds nobody new. Each look ends what it found, so only a tree that
    // grows faster than it is cut outlasts the rounds.
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::pair<pid_t, unsigned long long>> found;
        // A child of this process is never what another child left: that was handed on to an
        // ancestor when its parent ended. Yet a child that another thread is starting holds a
        // copy of every descriptor of this process, the pipes too, until it runs its program.
        const auto consider = [&](pid_t pid, const StatFields& stat) {
            if (pid != self && pid != m_root && stat.parent != self && !ended(stat) &&
                !killed.contains({pid, stat.start})) {
                found.emplace_back(pid, stat.start);
            }
        };
        for (const auto& [pid, start] : m_noted) {
            if (auto stat = read_stat(pid); stat && stat->start == start) {
                consider(pid, *stat);
            }
        }
        if (pipes_held()) {
            for (const pid_t pid : numbered_entries("/proc")) {
                if (pid != self && pid != m_root && holds_pipe(pid, m_pipes)) {
                    if (auto stat = read_stat(pid)) {
                        consider(pid, *stat);
                    }
                }
            }
        }
        if (found.empty()) {
            return;
        }
        for (const auto& [pid, start] : found) {
            ::kill(pid, SIGKILL);
            killed.emplace(pid, start);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (const auto& [pid, start] : found) {
            for (;;) {
                const auto stat = read_stat(pid);
                if (!stat || stat->start != start || ended(*stat) ||
                    std::chrono::steady_clock::now() >= limit) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

}  // namespace kelvo
