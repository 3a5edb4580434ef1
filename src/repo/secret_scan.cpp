#include "repo/secret_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "support/os_error.h"
#include "support/text.h"

namespace kelvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct TokenRule {
    std::string_view prefix;
    std::size_t min_run;
    std::string_view label;
};

constexpr std::string_view private_key_marker = "PRIVATE KEY-----";
constexpr std::string_view private_key_label = "a private key";

// Tried in this order; the first that matches anywhere in a file wins.
constexpr std::array<TokenRule, 7> token_rules{{
    {"sk-ant-", 20, "an Anthropic key"},
    {"sk-proj-", 20, "an OpenAI key"},
    {"ghp_", 30, "a GitHub token"},
    {"github_pat_", 30, "a GitHub token"},
    {"xoxb-", 20, "a Slack token"},
    {"xoxp-", 20, "a Slack token"},
    {"AKIA", 16, "an AWS key"},
}};

bool is_token_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The rules whose prefix starts with this byte, as a range of the table.
std::pair<std::size_t, std::size_t> rules_starting_with(unsigned char c) {
    switch (c) {
        case 's':
            return {0, 2};
        case 'g':
            return {2, 4};
        case 'x':
            return {4, 6};
        case 'A':
            return {6, 7};
        default:
            return {0, 0};
    }
}

// Sixteen bytes at a time through the compiler's portable vector types: a lane is set where a
// rule's first two bytes start, which in ordinary text is rare.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Bytes16 anchor_lanes(const unsigned char* p) {
    const Bytes16 a = load16(p);
    const Bytes16 b = load16(p + 1);
    const auto lanes = ((a == 's') & (b == 'k')) | ((a == 'g') & ((b == 'h') | (b == 'i'))) |
                       ((a == 'x') & (b == 'o')) | ((a == 'A') & (b == 'K'));
    return reinterpret_cast<const Bytes16&>(lanes);
}

bool counts_at(std::string_view text, std::size_t at, const TokenRule& rule) {
    if (text.compare(at, rule.prefix.size(), rule.prefix) != 0) {
        return false;
    }
    if (at > 0 && is_token_char(static_cast<unsigned char>(text[at - 1]))) {
        return false;
    }
    std::size_t run = 0;
    for (std::size_t i = at + rule.prefix.size(); i < text.size() && run < rule.min_run;
         ++i, ++run) {
        if (!is_token_char(static_cast<unsigned char>(text[i]))) {
            break;
        }
    }
    return run >= rule.min_run;
}

struct ScanItem {
    std::string relative;            // as shown in the finding
    std::filesystem::path location;  // empty for an environment file, which is not read
};

std::string lower_name(std::string_view raw) {
    return unicode_lower(raw);
}

bool is_env_file(std::string_view lower) {
    return lower == ".env" || (lower.starts_with(".env.") && lower != ".env.example");
}

// What the scan could not open or read fails the check: a secret there would go unseen.
Problem unreadable(const std::string& shown, int error) {
    return make_problem("write-failed", utf8_make_valid(shown) + ": " + os_error_text(error));
}

Result<void> collect(const std::filesystem::path& folder, const std::string& relative,
                     std::vector<ScanItem>& items) {
    const std::string shown = relative.empty() ? folder.string() : relative;
    // Never into a link, the scanned folder itself included.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return std::unexpected(unreadable(shown, error));
    }
    std::unique_ptr<DIR, DirCloser> closer(dir);
    const int dir_fd = ::dirfd(dir);
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(unreadable(shown, errno));
            }
            break;
        }
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") {
            continue;
        }
        const std::string child_relative =
            relative.empty() ? std::string(raw) : relative + "/" + std::string(raw);
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(unreadable(child_relative, errno));
            }
            is_folder = S_ISDIR(info.st_mode);
        }
        const std::string lower = lower_name(raw);
        if (is_folder) {
            if (lower != "node_modules") {
                KELVO_TRY(collect(folder / std::string(raw), child_relative, items));
            }
        } else if (is_env_file(lower)) {
            items.push_back(ScanItem{utf8_make_valid(child_relative), {}});
        } else {
            items.push_back(ScanItem{utf8_make_valid(child_relative), folder / std::string(raw)});
        }
    }
    return {};
}

// The file's length when it is a regular file within the limit, nothing for one that is passed
// over; its bytes land in `buffer`, which holds one byte more than the limit to notice a file
// that grew past it.
Result<std::optional<std::size_t>> read_scannable(const ScanItem& item, char* buffer) {
    struct stat info {};
    if (::lstat(item.location.c_str(), &info) != 0) {
        return std::unexpected(unreadable(item.relative, errno));
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_scanned_file) {
        return std::nullopt;
    }
    const int fd = ::open(item.location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(unreadable(item.relative, errno));
    }
    const std::size_t capacity = max_scanned_file + 1;
    std::size_t filled = 0;
    int failure = 0;
    while (filled < capacity) {
        const auto count = ::read(fd, buffer + filled, capacity - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (failure != 0) {
        return std::unexpected(unreadable(item.relative, failure));
    }
    if (filled > max_scanned_file) {
        return std::nullopt;
    }
    return filled;
}

std::string relative_start(const std::filesystem::path& root, const std::filesystem::path& folder) {
    if (folder == root) {
        return {};
    }
    const auto relative = folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return folder.string();
    }
    return relative == "." ? std::string() : relative.string();
}

}  // namespace

std::optional<std::string_view> secret_in_text(std::string_view text) {
    if (::memmem(text.data(), text.size(), private_key_marker.data(), private_key_marker.size()) !=
        nullptr) {
        return private_key_label;
    }
    std::size_t best = token_rules.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // Tries the rules that start at `at` and are better than the best so far.
    auto try_at = [&](std::size_t at) {
        if (at > 0 && is_token_char(data[at - 1])) {
            return;
        }
        const auto [first, last] = rules_starting_with(data[at]);
        for (std::size_t r = first; r < std::min(last, best); ++r) {
            if (counts_at(text, at, token_rules[r])) {
                best = r;
                return;
            }
        }
    };
    std::size_t i = 0;
    for (; i + 17 <= text.size() && best > 0; i += 16) {
        const Bytes16 lanes = anchor_lanes(data + i);
        std::uint64_t halves[2];
        std::memcpy(halves, &lanes, sizeof halves);
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::uint64_t bits = halves[half]; bits != 0;) {
                const std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
                try_at(i + 8 * half + lane);
                bits &= ~(std::uint64_t{0xff} << (8 * lane));
            }
        }
    }
    for (; i + 1 < text.size() && best > 0; ++i) {
        try_at(i);
    }
    if (best == token_rules.size()) {
        return std::nullopt;
    }
    return token_rules[best].label;
}

Result<void> scan_secrets(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::vector<std::string>& findings, const ScanOptions& options) {
    std::vector<ScanItem> items;
    KELVO_TRY(collect(folder, relative_start(root, folder), items));

    std::vector<std::optional<std::string_view>> labels(items.size());
    std::vector<std::optional<Problem>> failures(items.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::unique_ptr<char[]> buffer;
        for (std::size_t i = next++; i < items.size(); i = next++) {
            if (items[i].location.empty()) {
                labels[i] = "a .env file";
                continue;
            }
            if (!buffer) {
                buffer.reset(new char[max_scanned_file + 1]);
            }
            auto length = read_scannable(items[i], buffer.get());
            if (!length) {
                failures[i] = std::move(length.error());
            } else if (*length) {
                const std::string_view text(buffer.get(), **length);
                if (is_valid_utf8(text)) {
                    labels[i] = secret_in_text(text);
                }
            }
        }
    };
    unsigned threads = options.threads != 0
                           ? options.threads
                           : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(items.size(), 1)));
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t) {
            workers.emplace_back(work);
        }
        work();
    }
    // The first file in walk order that could not be read is the one reported.
    for (auto& failure : failures) {
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (labels[i]) {
            findings.push_back(items[i].relative + ": " + std::string(*labels[i]));
        }
    }
    return {};
}

}  // namespace kelvo
