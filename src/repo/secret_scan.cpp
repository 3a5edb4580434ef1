#include "repo/secret_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <variant>

#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/tree_walk.h"

namespace kelvo {

namespace {

// A folder's files are read in jobs of this many, so a folder of thousands keeps every thread
// busy.
constexpr std::size_t files_per_job = 64;

// What the scan could not open or read fails the check: a secret there would go unseen.
Problem unreadable(std::string_view shown, int error) {
    return make_problem("write-failed", utf8_make_valid(shown) + ": " + os_error_text(error));
}

// ".env" and direnv's ".envrc", each with its variants but the example.
bool is_env_file(std::string_view lower) {
    for (const std::string_view name : {".env", ".envrc"}) {
        if (lower == name || (lower.starts_with(name) && lower[name.size()] == '.' &&
                              lower.substr(name.size()) != ".example")) {
            return true;
        }
    }
    return false;
}

// One finding, or the error that ends the scan, at its entry's place in the folder's listing.
struct Outcome {
    std::uint32_t index;
    std::variant<std::string, Problem> what;
};

// One folder of the tree: what its entries gave, and its sub-folders at their places.
struct ScanFolder {
    std::string below;  // below the scanned folder, as listed: where it is opened
    std::string shown;  // the path findings and errors name it by (not yet made valid UTF-8)
    std::optional<Problem> unopened;
    std::optional<Problem> broken_off;  // the listing ended early
    std::vector<Outcome> listed;        // environment files and entries of unknown type
    std::vector<std::vector<Outcome>> pieces;
    std::vector<std::pair<std::uint32_t, std::unique_ptr<ScanFolder>>> children;
};

// A listed folder whose files are being read, shared by the jobs that read them.
struct OpenFolder {
    FolderListing listing;
    std::vector<std::uint32_t> to_read;  // entries that are regular files, in listing order
    ScanFolder* folder;
};

struct ScanJob {
    ScanFolder* folder = nullptr;  // a folder to list, or
    std::shared_ptr<OpenFolder> open;
    std::size_t piece = 0;  // the piece of its files to read
};

class Scan {
public:
    Scan(int top, std::string top_shown, unsigned threads)
        : m_top(top), m_top_shown(std::move(top_shown)), m_buffers(threads) {}

    void run(ScanFolder& top, unsigned threads) {
        m_jobs.push(ScanJob{.folder = &top, .open = nullptr, .piece = 0});
        m_jobs.run(threads, [this](ScanJob& job, unsigned thread) {
            if (job.folder != nullptr) {
                list(*job.folder, thread);
            } else {
                read_piece(*job.open, job.piece, thread);
            }
        });
    }

private:
    void list(ScanFolder& folder, unsigned thread) {
        const std::string& name = folder.below.empty() ? m_top_shown : folder.shown;
        auto opened = open_folder_below(m_top, folder.below);
        if (!opened) {
            folder.unopened = unreadable(name, opened.error());
            return;
        }
        auto listing = list_folder(std::move(*opened));
        if (!listing) {
            folder.unopened = unreadable(name, listing.error());
            return;
        }
        if (listing->error != 0) {
            folder.broken_off = unreadable(name, listing->error);
        }
        auto open = std::make_shared<OpenFolder>(
            OpenFolder{.listing = std::move(*listing), .to_read = {}, .folder = &folder});
        const auto& entries = open->listing.entries;
        for (std::uint32_t index = 0; index < entries.size(); ++index) {
            const auto& entry = entries[index];
            bool is_folder = entry.type == DT_DIR;
            bool is_file = entry.type == DT_REG;
            if (entry.type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(open->listing.fd(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
                    0) {
                    folder.listed.push_back(
                        {index, unreadable(join_path(folder.shown, entry.name), errno)});
                    continue;
                }
                is_folder = S_ISDIR(info.st_mode);
                is_file = S_ISREG(info.st_mode);
            }
            const std::string lower = unicode_lower(entry.name);
            if (is_folder) {
                if (lower != "node_modules") {
                    auto child = std::make_unique<ScanFolder>();
                    child->below = join_path(folder.below, entry.name);
                    child->shown = join_path(folder.shown, entry.name);
                    m_jobs.push(ScanJob{.folder = child.get(), .open = nullptr, .piece = 0});
                    folder.children.emplace_back(index, std::move(child));
                }
            } else if (is_env_file(lower)) {
                folder.listed.push_back(
                    {index,
                     utf8_make_valid(join_path(folder.shown, entry.name)) + ": a .env file"});
            } else if (is_file) {
                open->to_read.push_back(index);
            }
            // Links and special files are not read.
        }
        const std::size_t pieces = (open->to_read.size() + files_per_job - 1) / files_per_job;
        folder.pieces.resize(pieces);
        for (std::size_t piece = pieces; piece-- > 1;) {
            m_jobs.push(ScanJob{.open = open, .piece = piece});
        }
        if (pieces > 0) {
            read_piece(*open, 0, thread);
        }
    }

    void read_piece(const OpenFolder& open, std::size_t piece, unsigned thread) {
        auto& buffer = m_buffers[thread];
        if (!buffer) {
            buffer = std::make_unique<PageBuffer>(max_scanned_file + 1);
        }
        const std::size_t first = piece * files_per_job;
        const std::size_t last = std::min(first + files_per_job, open.to_read.size());
        auto& outcomes = open.folder->pieces[piece];
        for (std::size_t i = first; i < last && !stop_requested(); ++i) {
            const std::uint32_t index = open.to_read[i];
            const auto& name = open.listing.entries[index].name;
            auto label = scan_file(open.listing.fd(), name, *buffer);
            if (!label) {
                outcomes.push_back(
                    {index, unreadable(join_path(open.folder->shown, name), label.error())});
            } else if (*label) {
                outcomes.push_back({index, utf8_make_valid(join_path(open.folder->shown, name)) +
                                               ": " + std::string(**label)});
            }
        }
    }

    // The label of the file's first matching rule; nothing for a file without one or one that is
    // passed over (not a regular file, too large, not UTF-8); the errno of a failure.
    static std::expected<std::optional<std::string_view>, int> scan_file(int folder,
                                                                         const std::string& name,
                                                                         const PageBuffer& buffer) {
        // Opened relative to its folder, without following a link: the one look-up of its name.
        const UniqueFd fd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            // A link that took the file's place since the listing is not read.
            return errno == ELOOP ? std::expected<std::optional<std::string_view>, int>()
                                  : std::unexpected(errno);
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            return std::unexpected(errno);
        }
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_scanned_file) {
            return std::nullopt;
        }
        // One byte more than the limit notices a file that grew past it.
        const auto length = read_into(fd.get(), buffer.data(), max_scanned_file + 1,
                                      static_cast<std::size_t>(info.st_size));
        if (!length) {
            return std::unexpected(length.error());
        }
        if (*length > max_scanned_file) {
            return std::nullopt;
        }
        const std::string_view text(buffer.data(), *length);
        if (!is_valid_utf8(text)) {
            return std::nullopt;
        }
        return secret_in_text(text);
    }

    int m_top;
    std::string m_top_shown;
    JobStack<ScanJob> m_jobs;
    std::vector<std::unique_ptr<PageBuffer>> m_buffers;
};

// The findings of the folder and everything below it in walk order, or the first error in that
// order: a sub-folder's findings stand where the sub-folder is listed.
Result<void> gather(ScanFolder& folder, std::vector<std::string>& findings) {
    if (folder.unopened) {
        return std::unexpected(std::move(*folder.unopened));
    }
    std::vector<std::pair<std::uint32_t, Outcome*>> outcomes;
    for (auto& outcome : folder.listed) {
        outcomes.emplace_back(outcome.index, &outcome);
    }
    for (auto& piece : folder.pieces) {
        for (auto& outcome : piece) {
            outcomes.emplace_back(outcome.index, &outcome);
        }
    }
    std::ranges::sort(outcomes, {}, &std::pair<std::uint32_t, Outcome*>::first);
    auto child = folder.children.begin();
    for (auto& [index, outcome] : outcomes) {
        for (; child != folder.children.end() && child->first < index; ++child) {
            KELVO_TRY(gather(*child->second, findings));
        }
        if (auto* problem = std::get_if<Problem>(&outcome->what)) {
            return std::unexpected(std::move(*problem));
        }
        findings.push_back(std::move(std::get<std::string>(outcome->what)));
    }
    for (; child != folder.children.end(); ++child) {
        KELVO_TRY(gather(*child->second, findings));
    }
    if (folder.broken_off) {
        return std::unexpected(std::move(*folder.broken_off));
    }
    return {};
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

Result<void> scan_secrets(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::vector<std::string>& findings, const ScanOptions& options) {
    ScanFolder top;
    top.shown = relative_start(root, folder);
    const std::string top_shown = top.shown.empty() ? folder.string() : top.shown;
    // Never into a link, the scanned folder itself included. Every folder below is opened
    // relative to this one.
    const UniqueFd top_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top_fd) {
        return std::unexpected(unreadable(top_shown, errno));
    }
    const unsigned threads = walk_threads(options.threads);
    Scan(top_fd.get(), top_shown, threads).run(top, threads);
    if (stop_requested()) {
        return std::unexpected(stopped("write-failed"));
    }
    std::vector<std::string> found;
    KELVO_TRY(gather(top, found));
    std::ranges::move(found, std::back_inserter(findings));
    return {};
}

}  // namespace kelvo
