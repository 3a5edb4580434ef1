// Generates a tree of text files (200 MB in 5,000 files unless told otherwise), reads it once so
// the cache is warm, then times the secret scan and the upload walk's hashing over it and prints
// MB/s for each, for the default thread count and for one thread.
//
//   kelvo_bench_scan [--folder PATH] [--files N] [--megabytes M] [--rounds R] [--keep]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "repo/secret_scan.h"
#include "service/site_files.h"

namespace {

namespace fs = std::filesystem;
using kelvo::ScanOptions;
using kelvo::WalkOptions;

struct Config {
    fs::path folder;
    std::size_t files = 5000;
    std::size_t megabytes = 200;
    int rounds = 3;
    bool keep = false;
};

// Source-like text: ordinary identifiers and words (some holding a rule's first letters, as
// "light" and "task" do), and now and then a near miss for a rule, so no file holds a finding
// and the scan reads every byte.
std::string make_text(std::mt19937_64& random, std::size_t size) {
    static const std::vector<std::string> words{
        "const",   "function", "return",    "import",  "export",   "from",   "value",   "index",
        "style",   "class",    "div",       "span",    "props",    "state",  "render",  "light",
        "high",    "task",     "desk",      "mask",    "through",  "export", "default", "await",
        "async",   "=",        "{",         "}",       "(",        ")",      ";",       "'text'",
        "\"str\"", "// note",  "0x1f",      "hello",   "world",    "site",   "page",    "button",
        "onClick", "useState", "useEffect", "margin:", "padding:", "1px",    "solid",   "#fff",
        "<div>",   "</div>"};
    static const std::vector<std::string> near_misses{
        "sk-",   "ask-ant-", "gh_",   "ghp_short", "github_pat",
        "xoxb-", "xo",       "AKIAx", "sk-proj-1", "PRIVATE KEY--"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_miss(0, near_misses.size() - 1);
    std::uniform_int_distribution<int> roll(0, 99);
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) {
        text += roll(random) == 0 ? near_misses[pick_miss(random)] : words[pick(random)];
        text += roll(random) < 8 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

void generate(const Config& config) {
    std::mt19937_64 random(42);
    const std::size_t total = config.megabytes * 1000 * 1000;
    const std::size_t per_file = total / config.files;
    for (std::size_t i = 0; i < config.files; ++i) {
        const auto folder = config.folder / fmt::format("d{}", i % 50) / fmt::format("e{}", i % 7);
        fs::create_directories(folder);
        std::ofstream(folder / fmt::format("file{}.js", i), std::ios::binary)
            << make_text(random, per_file);
    }
}

std::uint64_t warm(const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                   in.gcount() > 0) {
                bytes += static_cast<std::uint64_t>(in.gcount());
            }
        }
    }
    return bytes;
}

template <typename Work>
double best_seconds(int rounds, Work work) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void report(const char* name, std::uint64_t bytes, double seconds) {
    std::printf("%-28s %8.0f MB/s  (%.1f MB in %.3f s)\n", name,
                static_cast<double>(bytes) / 1e6 / seconds, static_cast<double>(bytes) / 1e6,
                seconds);
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--folder")
            config.folder = next();
        else if (arg == "--files")
            config.files = std::stoul(next());
        else if (arg == "--megabytes")
            config.megabytes = std::stoul(next());
        else if (arg == "--rounds")
            config.rounds = std::stoi(next());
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
    if (!fs::exists(config.folder / ".generated")) {
        std::printf("generating %zu MB in %zu files under %s\n", config.megabytes, config.files,
                    config.folder.c_str());
        generate(config);
        std::ofstream(config.folder / ".generated") << "";
    }
    const std::uint64_t bytes = warm(config.folder);
    std::printf("tree: %.1f MB, warm cache, best of %d rounds, %u processors\n",
                static_cast<double>(bytes) / 1e6, config.rounds,
                std::thread::hardware_concurrency());

    std::size_t findings = 0;
    for (unsigned threads : {0u, 1u}) {
        const double scan = best_seconds(config.rounds, [&] {
            std::vector<std::string> found;
            const auto scanned = kelvo::scan_secrets(config.folder, config.folder, found,
                                                     ScanOptions{.threads = threads});
            findings = scanned ? found.size() : 0;
        });
        report(threads == 0 ? "scan_secrets" : "scan_secrets (1 thread)", bytes, scan);
    }
    std::size_t hashed = 0;
    for (unsigned threads : {0u, 1u}) {
        const double hash = best_seconds(config.rounds, [&] {
            auto files = kelvo::walk_site_files(config.folder, WalkOptions{.threads = threads});
            hashed = files ? files->size() : 0;
        });
        report(threads == 0 ? "upload walk hashing" : "upload walk hashing (1 thread)", bytes,
               hash);
    }
    std::printf("findings: %zu, files hashed: %zu\n", findings, hashed);

    if (made_folder && !config.keep) {
        fs::remove_all(config.folder);
    }
    return 0;
}
