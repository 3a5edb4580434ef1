// The parse of every JSON answer (with its nesting bound) beside nlohmann's own parse of the same
// text: a flat array of small objects, 3 MiB unless told otherwise, as a long list answer is.
//
//   kelvo_bench_json [--megabytes M] [--rounds R]

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "measure.h"
#include "support/json_parse.h"

namespace {

std::string array_of_objects(std::size_t bytes) {
    std::string text = "[";
    for (std::size_t id = 1; text.size() < bytes; ++id) {
        text += fmt::format(R"({{"id":{},"ok":true}},)", id);
    }
    text.back() = ']';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = kelvo::bench::parse_size_options(
        argc, argv, {.megabytes = 3, .rounds = 15}, "kelvo_bench_json");
    if (!options) {
        return 2;
    }
    const std::size_t megabytes = options->megabytes;
    const int rounds = options->rounds;

    // The allocator keeps what it frees, so no round pays for the pages an earlier one gave back.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const std::string text = array_of_objects(megabytes << 20);
    // The rounds alternate, so a busy machine weighs on both alike.
    std::size_t elements = 0;
    std::size_t plain_elements = 0;
    double ours = 1e30;
    double plain = 1e30;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, kelvo::bench::cpu_seconds_of([&] {
                            const auto value = kelvo::parse_json(text);
                            elements = value ? value->size() : 0;
                        }));
        plain = std::min(plain, kelvo::bench::cpu_seconds_of([&] {
                             const auto value = nlohmann::json::parse(text, nullptr, false);
                             plain_elements = value.is_discarded() ? 0 : value.size();
                         }));
    }
    if (elements == 0 || elements != plain_elements) {
        std::fprintf(stderr, "the array was not read alike\n");
        return 1;
    }

    const std::string what = fmt::format("{} MiB JSON array", megabytes);
    std::printf("%s: %zu objects, best processor time of %d rounds\n", what.c_str(), elements,
                rounds);
    kelvo::bench::figure("parse_json " + what, ours, "s");
    kelvo::bench::figure("plain nlohmann parse " + what, plain, "s");
    kelvo::bench::table_row("parse of a " + what + " (plain nlohmann parse as reference)",
                            fmt::format("{:.3f} s", ours), fmt::format("{:.3f} s", plain),
                            fmt::format("{:.2f}", ours / plain));
    return 0;
}
