// Generates two trees of text files (2,000 MB in 20,000 files, and 200,000 files of 1 KB, unless
// told otherwise), reads each once so the cache is warm, and prints, best of R rounds:
//   - the secret scan and the upload walk's hashing, on one thread and on all, in MB/s;
//   - beside the scan, ripgrep with the rules' prefixes (rg -F) on one thread and on all;
//   - beside the hashing on one thread, OpenSSL's SHA-256 on one core in memory, 16 KiB blocks
//     (openssl speed -evp sha256 -elapsed: wall time, as the hashing is timed, where openssl
//     would otherwise count its user time only), in P pairs taken in turn with the hashing of
//     the big tree, their ratios given as median and min–max; and in the same pairs OpenSSL
//     hashing the same files (openssl dgst -sha256), the same work as the walk, and the same
//     files only read, as the walk reads them, with no hashing: with OpenSSL's in-memory figure
//     it gives the most one core can hash of files it has to copy from the page cache first;
//   - the memory per file of the scan, the hashing and ripgrep over the tree of small files: each
//     runs in a process of its own, and its peak resident size less that of the same run over an
//     empty folder is divided by the number of files.
// Then the rows of the summary table that scripts/bench prints.
//
//   kelvo_bench_scan [--folder PATH] [--big-files N] [--big-megabytes M] [--tiny-files N]
//                    [--tiny-megabytes M] [--rounds R] [--pairs P] [--keep]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "generated_tree.h"
#include "measure.h"
#include "repo/secret_scan.h"
#include "service/site_files.h"

namespace {

namespace fs = std::filesystem;
using kelvo::ScanOptions;
using kelvo::WalkOptions;
using kelvo::bench::best_seconds;
using kelvo::bench::figure;
using kelvo::bench::run_child;
using kelvo::bench::table_row;

struct Config {
    fs::path folder;
    std::size_t big_files = 20'000;
    std::size_t big_megabytes = 2'000;
    std::size_t tiny_files = 200'000;
    std::size_t tiny_megabytes = 200;
    int rounds = 3;
    int pairs = 7;
    bool keep = false;
};

// The prefixes of the secret rules, one a line, for rg -f.
constexpr const char* prefixes =
    "PRIVATE KEY-----\nPRIVATE KEY BLOCK-----\nsk-ant-\nsk-proj-\nghp_\ngho_\nghu_\nghs_\nghr_\n"
    "github_pat_\nxoxb-\nxoxp-\nAKIA\nASIA\n";

// What one tree gave, in MB/s.
struct TreeFigures {
    double scan_one = 0;
    double scan_all = 0;
    double hash_one = 0;
    double hash_all = 0;
    double rg_one = 0;
    double rg_all = 0;
};

std::vector<std::string> rg_command(const fs::path& patterns, const fs::path& folder,
                                    bool one_thread) {
    std::vector<std::string> command{
        "rg", "-F", "-c", "--hidden", "--no-ignore", "-f", patterns.string()};
    if (one_thread) {
        command.push_back("-j1");
    }
    command.push_back(folder.string());
    return command;
}

std::optional<double> rg_seconds(const Config& config, const fs::path& patterns,
                                 const fs::path& folder, bool one_thread) {
    double best = 1e30;
    for (int i = 0; i < config.rounds; ++i) {
        const auto run = run_child(rg_command(patterns, folder, one_thread));
        // rg answers 1 when nothing matched; 2 is an error.
        if (!run || run->exit_code > 1) {
            return std::nullopt;
        }
        best = std::min(best, run->seconds);
    }
    return best;
}

TreeFigures measure_tree(const Config& config, const fs::path& folder, const fs::path& patterns,
                         const std::string& name) {
    const std::uint64_t bytes = kelvo::bench::warm_tree(folder);
    const double megabytes = static_cast<double>(bytes) / 1e6;
    std::printf("%s: %.1f MB, warm cache, best of %d rounds, %u processors\n", name.c_str(),
                megabytes, config.rounds, std::thread::hardware_concurrency());
    TreeFigures figures;
    for (unsigned threads : {1u, 0u}) {
        const double scan = best_seconds(config.rounds, [&] {
            std::vector<std::string> found;
            if (!kelvo::scan_secrets(folder, folder, found, ScanOptions{.threads = threads})) {
                std::fprintf(stderr, "the scan failed\n");
            }
        });
        const double hash = best_seconds(config.rounds, [&] {
            if (!kelvo::walk_site_files(folder, WalkOptions{.threads = threads})) {
                std::fprintf(stderr, "the walk failed\n");
            }
        });
        (threads == 1 ? figures.scan_one : figures.scan_all) = megabytes / scan;
        (threads == 1 ? figures.hash_one : figures.hash_all) = megabytes / hash;
    }
    for (bool one : {true, false}) {
        if (auto seconds = rg_seconds(config, patterns, folder, one)) {
            (one ? figures.rg_one : figures.rg_all) = megabytes / *seconds;
        }
    }
    figure(name + " scan 1 thread", figures.scan_one, "MB/s");
    figure(name + " scan all threads", figures.scan_all, "MB/s");
    figure(name + " hash 1 thread", figures.hash_one, "MB/s");
    figure(name + " hash all threads", figures.hash_all, "MB/s");
    figure(name + " rg -j1", figures.rg_one, "MB/s");
    figure(name + " rg all threads", figures.rg_all, "MB/s");
    return figures;
}

// OpenSSL's own figure for SHA-256 on one core, hashing 16 KiB blocks in memory, in MB/s of
// wall time.
std::optional<double> openssl_sha256() {
    const auto run = run_child(
        {"openssl", "speed", "-elapsed", "-evp", "sha256", "-bytes", "16384", "-seconds", "2"},
        kelvo::bench::Output::kept);
    if (!run || run->exit_code != 0) {
        return std::nullopt;
    }
    std::istringstream lines(run->output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        std::string value;
        // "sha256   1566064.64k": thousands of bytes a second.
        if (words >> first >> value && first == "sha256" && value.ends_with('k')) {
            return std::stod(value.substr(0, value.size() - 1)) / 1000.0;
        }
    }
    return std::nullopt;
}

// OpenSSL hashing the same files from the page cache on one core, one command after the other
// (`openssl dgst -sha256` over a thousand files each), in MB/s of wall time: the same work as
// the walk, where `openssl speed` hashes one block already in the processor's cache.
std::optional<double> openssl_dgst(const std::vector<std::string>& files, double megabytes) {
    constexpr std::size_t batch = 1000;
    bool ran = true;
    const double seconds = kelvo::bench::seconds_of([&] {
        for (std::size_t at = 0; at < files.size() && ran; at += batch) {
            std::vector<std::string> argv{"openssl", "dgst", "-sha256", "-r"};
            const auto end =
                files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + batch));
            argv.insert(argv.end(), files.begin() + static_cast<std::ptrdiff_t>(at), end);
            const auto run = run_child(argv);
            ran = run && run->exit_code == 0;
        }
    });
    if (!ran) {
        return std::nullopt;
    }
    return megabytes / seconds;
}

// The files read whole on one thread through one buffer of the walk's size, hashing nothing, in
// MB/s of wall time: what copying them from the page cache costs the walk.
std::optional<double> read_alone(const std::vector<std::string>& files, double megabytes) {
    std::vector<char> buffer(256 * 1024);
    bool read_all = true;
    const double seconds = kelvo::bench::seconds_of([&] {
        for (const auto& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                read_all = false;
                return;
            }
            ssize_t count = 0;
            while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) {
            }
            read_all = read_all && count == 0;
            ::close(fd);
        }
    });
    if (!read_all) {
        return std::nullopt;
    }
    return megabytes / seconds;
}

// Peak resident bytes per file of `over_tree`, less the same command over an empty folder.
std::optional<double> bytes_per_file(const std::vector<std::string>& over_tree,
                                     const std::vector<std::string>& over_empty,
                                     std::size_t files) {
    const auto walked = kelvo::bench::peak_kib_of(over_tree);
    const auto baseline = kelvo::bench::peak_kib_of(over_empty);
    // rg answers 1 when nothing matched.
    if (!walked || !baseline || walked->second > 1 || baseline->second > 1) {
        return std::nullopt;
    }
    return (walked->first - baseline->first) * 1024.0 / static_cast<double>(files);
}

// The child's side of a memory figure: one walk with the default threads.
int child(const std::string& mode, const fs::path& folder) {
    if (mode == "scan") {
        std::vector<std::string> found;
        return kelvo::scan_secrets(folder, folder, found) ? 0 : 2;
    }
    if (mode == "hash") {
        return kelvo::walk_site_files(folder) ? 0 : 2;
    }
    if (mode == "hash-one") {
        return kelvo::walk_site_files(folder, WalkOptions{.threads = 1}) ? 0 : 2;
    }
    return 2;
}

std::string ratio(double ours, double reference) {
    return reference > 0 ? fmt::format("{:.2f}×", ours / reference) : "—";
}

// The hashing of `folder` on one thread and OpenSSL's figure, taken in turn so that both see
// the same load.
struct HashPairs {
    std::vector<double> hash;          // MB/s
    std::vector<double> openssl;       // MB/s
    std::vector<double> ratios;        // sorted
    std::vector<double> dgst;          // MB/s
    std::vector<double> dgst_ratios;   // sorted
    std::vector<double> read;          // MB/s
    std::vector<double> bound;         // MB/s: reading, then OpenSSL's in-memory hashing
    std::vector<double> bound_ratios;  // sorted

    [[nodiscard]] static double median(std::vector<double> values) {
        if (values.empty()) {
            return 0;
        }
        std::ranges::sort(values);
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
};

// Sorted ratios of the pairs as their median and min–max.
std::string ratio_spread(const std::vector<double>& sorted) {
    if (sorted.empty()) {
        return "—";
    }
    return fmt::format("{:.2f}× ({:.2f}–{:.2f})", HashPairs::median(sorted), sorted.front(),
                       sorted.back());
}

HashPairs hash_pairs(const Config& config, const fs::path& folder, double megabytes) {
    HashPairs pairs;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    for (int i = 0; i < config.pairs; ++i) {
        const double seconds = kelvo::bench::seconds_of([&] {
            if (!kelvo::walk_site_files(folder, WalkOptions{.threads = 1})) {
                std::fprintf(stderr, "the walk failed\n");
            }
        });
        const auto openssl = openssl_sha256();
        if (!openssl) {
            return {};
        }
        const auto dgst = openssl_dgst(files, megabytes);
        const auto read = read_alone(files, megabytes);
        if (!dgst || !read) {
            return {};
        }
        pairs.hash.push_back(megabytes / seconds);
        pairs.openssl.push_back(*openssl);
        pairs.ratios.push_back(pairs.hash.back() / *openssl);
        pairs.dgst.push_back(*dgst);
        pairs.dgst_ratios.push_back(pairs.hash.back() / *dgst);
        pairs.read.push_back(*read);
        pairs.bound.push_back(1 / (1 / *read + 1 / *openssl));
        pairs.bound_ratios.push_back(pairs.hash.back() / pairs.bound.back());
        std::printf(
            "pair %d: hash 1 thread %.0f MB/s, openssl speed %.0f MB/s (%.2f×), openssl dgst "
            "%.0f MB/s (%.2f×), read alone %.0f MB/s, read then hashed in memory %.0f MB/s "
            "(%.2f×)\n",
            i + 1, pairs.hash.back(), *openssl, pairs.ratios.back(), *dgst,
            pairs.dgst_ratios.back(), *read, pairs.bound.back(), pairs.bound_ratios.back());
    }
    std::ranges::sort(pairs.ratios);
    std::ranges::sort(pairs.dgst_ratios);
    std::ranges::sort(pairs.bound_ratios);
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child(argv[2], argv[3]);
    }
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : "0"; };
        if (arg == "--folder")
            config.folder = next();
        else if (arg == "--big-files")
            config.big_files = std::stoul(next());
        else if (arg == "--big-megabytes")
            config.big_megabytes = std::stoul(next());
        else if (arg == "--tiny-files")
            config.tiny_files = std::stoul(next());
        else if (arg == "--tiny-megabytes")
            config.tiny_megabytes = std::stoul(next());
        else if (arg == "--rounds")
            config.rounds = std::stoi(next());
        else if (arg == "--pairs")
            config.pairs = std::max(1, std::stoi(next()));
        else if (arg == "--keep")
            config.keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const bool made_folder = config.folder.empty();
    if (made_folder) {
        config.folder = fs::temp_directory_path() / fmt::format("kelvo-bench-{}", ::getpid());
    }
    const fs::path big = config.folder / "big";
    const fs::path tiny = config.folder / "tiny";
    const fs::path empty = config.folder / "empty";
    const fs::path patterns = config.folder / "prefixes.txt";
    fs::create_directories(empty);
    std::ofstream(patterns) << prefixes;
    kelvo::bench::ensure_tree(big, config.big_files, config.big_megabytes);
    kelvo::bench::ensure_tree(tiny, config.tiny_files, config.tiny_megabytes);

    const auto on_big = measure_tree(config, big, patterns, "big tree");
    const auto on_tiny = measure_tree(config, tiny, patterns, "small files");
    std::printf(
        "big tree: hash 1 thread beside openssl speed -elapsed -evp sha256 (16 KiB blocks "
        "in memory), openssl dgst -sha256 over the same files and reading them alone, %d pairs "
        "in turn\n",
        config.pairs);
    const auto pairs = hash_pairs(config, big, kelvo::bench::warm_tree(big) / 1e6);
    const double openssl = HashPairs::median(pairs.openssl);
    figure("openssl sha256 per core", openssl, "MB/s");
    figure("big tree hash 1 thread, pairs", HashPairs::median(pairs.hash), "MB/s");
    figure("openssl dgst same files", HashPairs::median(pairs.dgst), "MB/s");
    figure("same files read alone", HashPairs::median(pairs.read), "MB/s");

    const std::string self = kelvo::bench::own_program();
    const auto scan_memory =
        bytes_per_file({self, "--child", "scan", tiny.string()},
                       {self, "--child", "scan", empty.string()}, config.tiny_files);
    const auto hash_memory =
        bytes_per_file({self, "--child", "hash", tiny.string()},
                       {self, "--child", "hash", empty.string()}, config.tiny_files);
    const auto rg_memory = bytes_per_file(rg_command(patterns, tiny, false),
                                          rg_command(patterns, empty, false), config.tiny_files);
    figure("scan memory per file", scan_memory.value_or(0), "bytes");
    figure("hash memory per file", hash_memory.value_or(0), "bytes");
    figure("rg memory per file", rg_memory.value_or(0), "bytes");

    const std::string big_name =
        fmt::format("{} MB / {}k files", config.big_megabytes, config.big_files / 1000);
    const std::string tiny_name =
        fmt::format("{}k files × {} KB", config.tiny_files / 1000,
                    config.tiny_megabytes * 1000 / std::max<std::size_t>(config.tiny_files, 1));
    std::printf("\n");
    table_row("secret scan, 1 thread, " + big_name, fmt::format("{:.0f} MB/s", on_big.scan_one),
              fmt::format("rg -j1 -F with the rules' prefixes: {:.0f} MB/s", on_big.rg_one),
              ratio(on_big.scan_one, on_big.rg_one));
    table_row("secret scan, 1 thread, " + tiny_name, fmt::format("{:.0f} MB/s", on_tiny.scan_one),
              fmt::format("rg -j1: {:.0f} MB/s", on_tiny.rg_one),
              ratio(on_tiny.scan_one, on_tiny.rg_one));
    table_row("hashing, 1 thread, " + big_name,
              fmt::format("{:.0f} MB/s (median of {} pairs)", HashPairs::median(pairs.hash),
                          pairs.hash.size()),
              fmt::format("OpenSSL SHA-256 per core, 16 KiB blocks in memory, wall time: {:.0f} "
                          "MB/s",
                          openssl),
              ratio_spread(pairs.ratios));
    table_row("hashing, 1 thread, " + big_name + ", the same files",
              fmt::format("{:.0f} MB/s", HashPairs::median(pairs.hash)),
              fmt::format("openssl dgst -sha256 reading them, one command per thousand files, wall "
                          "time: {:.0f} MB/s",
                          HashPairs::median(pairs.dgst)),
              ratio_spread(pairs.dgst_ratios));
    table_row("hashing, 1 thread, " + big_name + ", against reading them",
              fmt::format("{:.0f} MB/s", HashPairs::median(pairs.hash)),
              fmt::format("the same files read alone {:.0f} MB/s, then hashed at OpenSSL's "
                          "in-memory speed: {:.0f} MB/s",
                          HashPairs::median(pairs.read), HashPairs::median(pairs.bound)),
              ratio_spread(pairs.bound_ratios));
    table_row("all threads / 1 thread, " + tiny_name,
              fmt::format("scan {}, hash {}", ratio(on_tiny.scan_all, on_tiny.scan_one),
                          ratio(on_tiny.hash_all, on_tiny.hash_one)),
              fmt::format("rg {}; {}: scan {}, hash {}", ratio(on_tiny.rg_all, on_tiny.rg_one),
                          big_name, ratio(on_big.scan_all, on_big.scan_one),
                          ratio(on_big.hash_all, on_big.hash_one)),
              "goal ≥ 5×");
    table_row(
        "memory per file during scan / hashing, " + tiny_name,
        fmt::format("{:.0f} / {:.0f} bytes", scan_memory.value_or(0), hash_memory.value_or(0)),
        fmt::format("rg: {:.0f} bytes", rg_memory.value_or(0)), "goal < 200 bytes");

    if (made_folder && !config.keep) {
        fs::remove_all(config.folder);
    }
    return 0;
}
