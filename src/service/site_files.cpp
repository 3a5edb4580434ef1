#include "service/site_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>

#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/tree_walk.h"

namespace kelvo {

namespace {

// A folder's files are hashed in jobs of this many, so a folder of thousands keeps every thread
// busy.
constexpr std::size_t files_per_job = 64;

// Small enough to stay in the processor's cache between the copy from the kernel and the digest.
constexpr std::size_t read_buffer_size = 256 * 1024;

// Marks a file that was no longer a regular file when it was opened; it is left out.
constexpr std::uint64_t not_a_file = ~std::uint64_t{0};

// What hashing one piece of a folder's files gave besides the files themselves.
struct FilePiece {
    std::optional<Problem> failure;  // the first
    // Files whose path on disk differs from their path, by their place in the walk's list.
    std::vector<std::pair<std::size_t, std::string>> raw_paths;
};

// One folder of the site: the names of its regular files and its sub-folders, in the order the
// system lists them.
struct SiteFolder {
    std::string below;  // as listed, below the site folder: where it is opened
    std::string path;   // made valid UTF-8: the start of its files' paths
    std::optional<Problem> unopened;
    std::vector<std::string> files;
    std::vector<std::unique_ptr<SiteFolder>> children;
    std::size_t first = 0;  // its first file's place in the walk's list
    std::vector<FilePiece> pieces;
};

// The walk's order: a folder's files, then its sub-folders from the last listed to the first,
// each with everything below it.
template <typename Visit>
void in_walk_order(SiteFolder& folder, Visit& visit) {
    visit(folder);
    for (auto child = folder.children.rbegin(); child != folder.children.rend(); ++child) {
        in_walk_order(**child, visit);
    }
}

// Lists every folder of the tree on the given threads.
void list_tree(int top, SiteFolder& root, unsigned threads) {
    JobStack<SiteFolder*> jobs;
    jobs.push(&root);
    jobs.run(threads, [&](SiteFolder* folder, unsigned) {
        auto opened = open_folder_below(top, folder->below);
        if (!opened) {
            folder->unopened = make_problem("write-failed", os_error_text(opened.error()));
            return;
        }
        auto listing = list_folder(std::move(*opened));
        if (!listing) {
            folder->unopened = make_problem("write-failed", os_error_text(listing.error()));
            return;
        }
        // An error while listing ends the folder's listing silently: what was listed stays.
        folder->files.reserve(listing->entries.size());
        for (auto& entry : listing->entries) {
            if (entry.name.starts_with('.')) {
                continue;
            }
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(listing->fd(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                auto child = std::make_unique<SiteFolder>();
                child->below = join_path(folder->below, entry.name);
                child->path = join_path(folder->path, utf8_make_valid(entry.name));
                jobs.push(child.get());
                folder->children.push_back(std::move(child));
            } else if (type == DT_REG) {
                folder->files.push_back(std::move(entry.name));
            }
        }
        folder->files.shrink_to_fit();
    });
}

struct DigestFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One thread's means of hashing: a digest context used again for every file, and the buffer.
struct Hasher {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context{EVP_MD_CTX_new()};
    PageBuffer buffer{read_buffer_size};
};

// Reads the file whole through the thread's buffer, hashing as it goes; nothing is kept. Gives
// the size `not_a_file` to what is no longer a regular file.
Result<void> hash_file(int folder, const std::string& name, const EVP_MD* sha256, Hasher& hasher,
                       SiteFile& file) {
    // Opened relative to its folder: the one look-up of its name.
    const UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return fail("write-failed", os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail("write-failed", os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        file.size = not_a_file;
        return {};
    }
    if (!hasher.context || EVP_DigestInit_ex2(hasher.context.get(), sha256, nullptr) != 1) {
        return fail("write-failed", "SHA-256 is not available");
    }
    // The bytes it held when opened: the usual file needs no read past its end.
    const auto expected = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t size = 0;
    while (size < expected) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(hasher.buffer.size(), expected - size));
        const auto count = read_into(fd.get(), hasher.buffer.data(), wanted, wanted);
        if (!count) {
            return fail("write-failed", os_error_text(count.error()));
        }
        if (*count == 0) {
            break;
        }
        EVP_DigestUpdate(hasher.context.get(), hasher.buffer.data(), *count);
        size += *count;
    }
    unsigned int length = 0;
    EVP_DigestFinal_ex(hasher.context.get(), file.sha.data(), &length);
    file.size = size;
    return {};
}

struct HashJob {
    SiteFolder* folder;
    std::size_t piece;
};

// Hashes every listed file into its place in `files` on the given threads.
void hash_tree(int top, SiteFolder& root, std::vector<SiteFile>& files, unsigned threads) {
    const std::unique_ptr<EVP_MD, DigestFree> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    JobStack<HashJob> jobs;
    auto schedule = [&](SiteFolder& folder) {
        folder.pieces.resize((folder.files.size() + files_per_job - 1) / files_per_job);
        for (std::size_t piece = folder.pieces.size(); piece-- > 0;) {
            jobs.push(HashJob{&folder, piece});
        }
    };
    in_walk_order(root, schedule);
    std::vector<std::unique_ptr<Hasher>> hashers(threads);
    jobs.run(threads, [&](const HashJob& job, unsigned thread) {
        auto& hasher = hashers[thread];
        if (!hasher) {
            hasher = std::make_unique<Hasher>();
        }
        SiteFolder& folder = *job.folder;
        auto& piece = folder.pieces[job.piece];
        const std::size_t first = job.piece * files_per_job;
        const std::size_t last = std::min(first + files_per_job, folder.files.size());
        // Named here rather than before, so that this work too is shared among the threads.
        const bool folder_as_listed = folder.below == folder.path;
        for (std::size_t i = first; i < last; ++i) {
            const std::string& name = folder.files[i];
            const bool name_as_listed = is_valid_utf8(name);
            files[folder.first + i].path = name_as_listed
                                               ? join_path(folder.path, name)
                                               : join_path(folder.path, utf8_make_valid(name));
            if (!folder_as_listed || !name_as_listed) {
                piece.raw_paths.emplace_back(folder.first + i, join_path(folder.below, name));
            }
        }
        const auto opened = open_folder_below(top, folder.below);
        if (!opened) {
            piece.failure = make_problem("write-failed", os_error_text(opened.error()));
            return;
        }
        for (std::size_t i = first; i < last; ++i) {
            auto hashed = hash_file(opened->get(), folder.files[i], sha256.get(), *hasher,
                                    files[folder.first + i]);
            if (!hashed) {
                piece.failure = std::move(hashed.error());
                return;
            }
        }
    });
}

}  // namespace

std::string digest_hex(const Sha256& digest) {
    std::string hex;
    append_lower_hex(hex, digest);
    return hex;
}

namespace {

std::optional<Sha256> parse_digest(std::string_view hex) {
    Sha256 digest{};
    if (hex.size() != digest.size() * 2) {
        return std::nullopt;
    }
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;  // upper case too: the comparison is exact
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(hex[2 * i]);
        const int low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

std::size_t slot_of(const Sha256& digest, std::size_t mask) {
    std::uint64_t start = 0;
    std::memcpy(&start, digest.data(), sizeof start);
    return static_cast<std::size_t>(start) & mask;
}

}  // namespace

SiteFiles::SiteFiles(std::filesystem::path folder, std::vector<SiteFile> files,
                     std::vector<std::pair<std::size_t, std::string>> raw_paths)
    : m_folder(std::move(folder)), m_files(std::move(files)), m_raw_paths(std::move(raw_paths)) {
    // Half full at most; digests are spread evenly, so their first bytes make the hash.
    m_by_digest.assign(std::bit_ceil(std::max<std::size_t>(16, m_files.size() * 2)), 0);
    const std::size_t mask = m_by_digest.size() - 1;
    for (std::size_t index = 0; index < m_files.size(); ++index) {
        const auto& sha = m_files[index].sha;
        for (std::size_t slot = slot_of(sha, mask);; slot = (slot + 1) & mask) {
            if (m_by_digest[slot] == 0) {
                m_by_digest[slot] = static_cast<std::uint32_t>(index + 1);
                break;
            }
            if (m_files[m_by_digest[slot] - 1].sha == sha) {
                break;  // the first in walk order stays
            }
        }
    }
}

std::filesystem::path SiteFiles::location(std::size_t index) const {
    auto raw = std::ranges::lower_bound(m_raw_paths, index, {},
                                        &std::pair<std::size_t, std::string>::first);
    if (raw != m_raw_paths.end() && raw->first == index) {
        return m_folder / raw->second;
    }
    return m_folder / m_files[index].path;
}

std::optional<std::size_t> SiteFiles::find(std::string_view sha) const {
    const auto digest = parse_digest(sha);
    if (!digest || m_by_digest.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = m_by_digest.size() - 1;
    for (std::size_t slot = slot_of(*digest, mask); m_by_digest[slot] != 0;
         slot = (slot + 1) & mask) {
        if (m_files[m_by_digest[slot] - 1].sha == *digest) {
            return m_by_digest[slot] - 1;
        }
    }
    return std::nullopt;
}

Result<SiteFiles> walk_site_files(const std::filesystem::path& folder, const WalkOptions& options) {
    // Every folder below is opened relative to this one.
    const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        return fail("write-failed", os_error_text(errno));
    }
    const unsigned threads = walk_threads(options.threads);
    SiteFolder root;
    list_tree(top.get(), root, threads);

    // The list in walk order, each file's place known before it is named and hashed.
    std::vector<SiteFile> files;
    std::size_t count = 0;
    auto count_files = [&](SiteFolder& at) {
        at.first = count;
        count += at.files.size();
    };
    in_walk_order(root, count_files);
    files.resize(count);
    hash_tree(top.get(), root, files, threads);
    if (stop_requested()) {
        return std::unexpected(stopped("write-failed"));
    }

    // The first failure in walk order is the one reported.
    std::optional<Problem> failure;
    auto first_failure = [&](SiteFolder& at) {
        if (failure) {
            return;
        }
        if (at.unopened) {
            failure = std::move(at.unopened);
            return;
        }
        for (auto& piece : at.pieces) {
            if (piece.failure) {
                failure = std::move(piece.failure);
                return;
            }
        }
    };
    in_walk_order(root, first_failure);
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    std::vector<std::pair<std::size_t, std::string>> raw_paths;
    auto collect_raw_paths = [&](SiteFolder& at) {
        for (auto& piece : at.pieces) {
            std::ranges::move(piece.raw_paths, std::back_inserter(raw_paths));
        }
    };
    in_walk_order(root, collect_raw_paths);

    // Whatever stopped being a regular file after the listing is left out.
    if (std::ranges::any_of(files, [](const SiteFile& file) { return file.size == not_a_file; })) {
        std::vector<std::size_t> removed_before(files.size() + 1, 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            removed_before[i + 1] = removed_before[i] + (files[i].size == not_a_file);
        }
        std::erase_if(raw_paths,
                      [&](const auto& raw) { return files[raw.first].size == not_a_file; });
        for (auto& raw : raw_paths) {
            raw.first -= removed_before[raw.first];
        }
        std::erase_if(files, [](const SiteFile& file) { return file.size == not_a_file; });
    }
    return SiteFiles(folder, std::move(files), std::move(raw_paths));
}

std::string manifest_json(const std::vector<SiteFile>& files) {
    // Stable, so that of the entries with one path the last in walk order ends each run.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {},
                             [&](std::size_t i) -> const std::string& { return files[i].path; });
    std::string text = R"({"files":{)";
    text.reserve(16 + files.size() * 128);
    bool first = true;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const SiteFile& file = files[order[k]];
        if (k + 1 < order.size() && files[order[k + 1]].path == file.path) {
            continue;
        }
        if (!first) {
            text += ',';
        }
        first = false;
        // The writer's own escaping for the one part that is free text, where it has anything
        // to escape.
        if (!is_valid_utf8(file.path) || std::ranges::any_of(file.path, [](char c) {
                return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
            })) {
            text += nlohmann::json(file.path).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
        } else {
            text += '"';
            text += file.path;
            text += '"';
        }
        text += R"(:{"sha":")";
        append_lower_hex(text, file.sha);
        text += R"(","size":)";
        char digits[24];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, file.size).ptr);
        text += '}';
    }
    text += "}}";
    return text;
}

}  // namespace kelvo
