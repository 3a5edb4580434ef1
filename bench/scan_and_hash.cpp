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

#include "generated_tree.h"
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
    std::printf("%s: %.0f MB/s  (%.1f MB in %.3f s)\n", name,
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
        kelvo::bench::generate_tree(config.folder, config.files, config.megabytes);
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
            hashed = files ? files->files().size() : 0;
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
