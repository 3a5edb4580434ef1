// The checks of a site's main page on a hostile page, beside a plain read of the same page: on
// this computer (the page-load check, which reads the page itself) and in the workflow script
// that GitHub runs (read, template check and page-load check, timed inside node). Two pages of
// 5 MiB unless told otherwise: "<link " over and over with no ">" anywhere, and one tag of that
// many attributes that a ">" closes at the very end.
//
//   kelvo_bench_page_check [--megabytes M] [--rounds R]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "github/workflow_file.h"
#include "measure.h"
#include "repo/site_page.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Imports the workflow script as a module and times, best of the rounds, the reading of each
// page alone and the reading with the script's checks of it.
constexpr std::string_view node_driver = R"(import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
const [script, rounds, ...pages] = process.argv.slice(2);
const { is_template, page_local_loads } = await import(script);
const seconds = (work) => {
  const start = performance.now();
  work();
  return (performance.now() - start) / 1000;
};
const results = pages.map((page) => {
  let loads = -1;
  const check = () => {
    const bytes = readFileSync(page);
    loads = is_template(bytes) ? -1 : page_local_loads(bytes).length;
  };
  // A round of each first, so that neither pays for compiling the code.
  readFileSync(page);
  check();
  let read = Infinity;
  let checked = Infinity;
  // The rounds alternate, so a busy machine weighs on both alike.
  for (let round = 0; round < Number(rounds); round++) {
    read = Math.min(read, seconds(() => readFileSync(page)));
    checked = Math.min(checked, seconds(check));
  }
  return { read, checked, loads };
});
console.log(JSON.stringify(results));
)";

struct HostilePage {
    std::string what;
    std::string text;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = kelvo::bench::parse_size_options(
        argc, argv, {.megabytes = 5, .rounds = 15}, "kelvo_bench_page_check");
    if (!options) {
        return 2;
    }
    const std::size_t megabytes = options->megabytes;
    const int rounds = options->rounds;

    const std::size_t size = megabytes << 20;
    HostilePage pages[] = {{"unclosed tags", ""}, {"one tag of many attributes", "<link "}};
    while (pages[0].text.size() + 6 <= size) {
        pages[0].text += "<link ";
    }
    while (pages[1].text.size() + 7 <= size) {
        pages[1].text += "<link ";
    }
    pages[1].text += ">";

    char pattern[] = "/tmp/kelvo-bench-page-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "could not make a temporary folder\n");
        return 1;
    }
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};

    const fs::path script = folder / "kelvopost.mjs";
    const fs::path driver = folder / "driver.mjs";
    std::ofstream(script, std::ios::binary) << kelvo::workflow_script();
    std::ofstream(driver, std::ios::binary) << node_driver;
    std::vector<std::string> node_command{"node", driver.string(), script.string(),
                                          std::to_string(rounds)};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const fs::path site = folder / ("site" + std::to_string(i));
        fs::create_directories(site);
        std::ofstream(site / "index.html", std::ios::binary) << pages[i].text;
        node_command.push_back((site / "index.html").string());
    }

    const auto node = kelvo::bench::run_child(node_command, kelvo::bench::Output::kept);
    const auto node_results = node && node->exit_code == 0
                                  ? nlohmann::json::parse(node->output, nullptr, false)
                                  : nlohmann::json();
    if (!node_results.is_array() || node_results.size() != std::size(pages)) {
        std::fprintf(stderr, "the workflow script's checks did not run under node\n");
        return 1;
    }

    std::printf("Page checks of %zu MiB pages beside a plain read, best of %d rounds\n", megabytes,
                rounds);
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const fs::path site = folder / ("site" + std::to_string(i));
        double read = 1e30;
        double checked = 1e30;
        bool passed = true;
        // The rounds alternate, so a busy machine weighs on both alike.
        for (int round = 0; round < rounds; ++round) {
            read = std::min(read, kelvo::bench::cpu_seconds_of([&] {
                                if (!kelvo::read_file(site / "index.html", "read-failed")) {
                                    passed = false;
                                }
                            }));
            checked = std::min(checked, kelvo::bench::cpu_seconds_of([&] {
                                   passed = passed &&
                                            kelvo::check_page_loads(
                                                site, site, kelvo::PublishedFiles::all_but_hidden);
                               }));
        }
        const auto& js = node_results[i];
        if (!passed || js["loads"] != 0) {
            std::fprintf(stderr, "the page of %s was not read as one that loads nothing\n",
                         pages[i].what.c_str());
            return 1;
        }
        const std::string what = fmt::format("{} MiB page of {}", megabytes, pages[i].what);
        const double js_read = js["read"].get<double>();
        const double js_checked = js["checked"].get<double>();
        kelvo::bench::figure("page-load check, this computer, " + what, checked, "s");
        kelvo::bench::figure("plain read, this computer, " + what, read, "s");
        kelvo::bench::figure("page checks, workflow script, " + what, js_checked, "s");
        kelvo::bench::figure("plain read, workflow script, " + what, js_read, "s");
        kelvo::bench::table_row(
            "page-load check of a " + what + " from this computer (its plain read as reference)",
            fmt::format("{:.4f} s", checked), fmt::format("{:.4f} s", read),
            fmt::format("{:.2f}", checked / read));
        kelvo::bench::table_row("read and checks of a " + what +
                                    " in the workflow script (its plain read as reference)",
                                fmt::format("{:.4f} s", js_checked),
                                fmt::format("{:.4f} s", js_read),
                                fmt::format("{:.2f}", js_checked / js_read));
    }
    return 0;
}
