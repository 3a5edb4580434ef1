#pragma once

#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::bench {

// What a child process took: wall time from its start to its end, and its peak resident size.
struct ChildRun {
    double seconds = 0;
    double peak_kib = 0;
    int exit_code = -1;
    std::string output;  // its standard output, when asked for
};

enum class Output { dropped, kept };

// Starts `argv` (looked up in PATH), with its standard error dropped, and waits for it.
// Nothing when it could not be started.
[[nodiscard]] std::optional<ChildRun> run_child(const std::vector<std::string>& argv,
                                                Output output = Output::dropped,
                                                const std::filesystem::path& folder = {});

// The peak resident size in KiB of `argv` run to its end (through kelvo_bench_peak, which lies
// beside this program) and its exit code.
[[nodiscard]] std::optional<std::pair<double, int>> peak_kib_of(
    const std::vector<std::string>& argv);

// The arguments of a benchmark over a generated tree: --folder PATH (generated there when it
// holds no tree yet), --files N, --megabytes M and --keep (leave the tree it generated).
struct TreeOptions {
    std::filesystem::path folder;
    std::size_t files = 0;
    std::size_t megabytes = 0;
    bool keep = false;
};

// `defaults` with the arguments read over them; nothing, once said on standard error, when an
// argument is unknown or lacks its value.
[[nodiscard]] std::optional<TreeOptions> parse_tree_options(int argc, char** argv,
                                                            TreeOptions defaults);

// The arguments of a benchmark over one generated text: --megabytes M and --rounds R.
struct SizeOptions {
    std::size_t megabytes = 0;
    int rounds = 0;
};

// `defaults` with the arguments read over them; nothing, once the usage is said on standard
// error, when an argument is unknown, lacks its value or is not a positive number.
[[nodiscard]] std::optional<SizeOptions> parse_size_options(int argc, char** argv,
                                                            SizeOptions defaults,
                                                            const char* program);

// The path of this program, to start it again as a child.
[[nodiscard]] std::string own_program();

template <typename Work>
double seconds_of(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Work>
double best_seconds(int rounds, Work&& work) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, seconds_of(work));
    }
    return best;
}

// The processor time of this thread for the work: on a busy machine, wall time mostly measures
// the others' work.
template <typename Work>
double cpu_seconds_of(Work&& work) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// Reads every file under `folder` once, so that what follows finds them in the page cache;
// answers the bytes read.
std::uint64_t warm_tree(const std::filesystem::path& folder);

// One figure, "name: number unit": the form scripts/bench sets beside the reference run's.
void figure(const std::string& name, double value, const char* unit);

// One line of the table scripts/bench prints at the end: "| work | Kelvopost | reference | ratio
// |".
void table_row(const std::string& work, const std::string& ours, const std::string& reference,
               const std::string& ratio);

}  // namespace kelvo::bench
