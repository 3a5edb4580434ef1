// The checks of a site's main page on hostile pages, beside a plain read of the same page: on this
// computer (the page-load check, which reads the page itself) and in the workflow script that
// GitHub runs (read, template check and page-load check, timed inside node).
//
// Two pages of 5 MiB unless told otherwise: "<link " over and over with no ">" anywhere, and one
// tag of that many attributes that a ">" closes at the very end. Then pages of 0.5 and 5 MiB that
// open with a base element whose address is 42% of the page, one folder of letters, followed by
// scripts relative to it: "a", which the site lacks (the check ends at the first), and "../a",
// which it has (the check reads to the end). For these, each route's peak memory beside that of
// a plain read, and how much longer the 5 MiB form takes than the 0.5 MiB one.
//
//   kelvo_bench_page_check [--megabytes M] [--rounds R]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "github/workflow_file.h"
#include "measure.h"
#include "repo/site_page.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Imports the workflow script as a module. "time ROUNDS SITE..." times, best of the rounds, the
// reading of each site's page alone and the reading with the script's checks of it; "check SITE"
// and "read SITE" do one of them once, for their peak memory.
constexpr std::string_view node_driver = R"(import { readFileSync, readdirSync } from "node:fs";
import { performance } from "node:perf_hooks";
const [script, mode, ...rest] = process.argv.slice(2);
const { is_template, missing_load } = await import(script);
const seconds = (work) => {
  const start = performance.now();
  work();
  return (performance.now() - start) / 1000;
};
const read = (site) => readFileSync(site + "/index.html");
// As the workflow does: the page's template check, then its loads against the site's files.
const check = (site) => {
  const page = read(site);
  const files = Object.fromEntries(readdirSync(site).map((name) => [name, true]));
  return is_template(page) ? "template" : missing_load(page, files);
};
if (mode === "read") read(rest[0]);
if (mode === "check") check(rest[0]);
if (mode === "time") {
  const [rounds, ...sites] = rest;
  const results = sites.map((site) => {
    let missing = null;
    // A round of each first, so that neither pays for compiling the code.
    read(site);
    check(site);
    let read_seconds = Infinity;
    let checked = Infinity;
    // The rounds alternate, so a busy machine weighs on both alike.
    for (let round = 0; round < Number(rounds); round++) {
      read_seconds = Math.min(read_seconds, seconds(() => read(site)));
      checked = Math.min(checked, seconds(() => (missing = check(site))));
    }
    return { read: read_seconds, checked, missing: missing !== null };
  });
  console.log(JSON.stringify(results));
}
)";

struct Page {
    std::string what;
    fs::path site;
    bool missing = false;  // whether the check finds a load the site lacks
};

// A page of about `size` bytes: a base element whose folder is 42% of it, as in a 0.6 MiB page of
// a 256 KiB folder and 16,000 scripts, then scripts at `load` until the size is reached.
std::string base_page(std::size_t size, std::string_view load) {
    std::string page = "<base href=\"/" + std::string(size * 262144 / 630159, 'a') + "/\">";
    const std::string script = fmt::format("<script src={}></script>", load);
    while (page.size() + script.size() <= size) {
        page += script;
    }
    return page;
}

// This program's side of a peak measure: one check or one read of the site's page; 0 when it
// went as it should.
int child(const std::string& mode, const fs::path& site, bool missing) {
    if (mode == "read") {
        return kelvo::read_file(site / "index.html", "read-failed") ? 0 : 1;
    }
    const auto checked = kelvo::check_page_loads(site, site, kelvo::PublishedFiles::all_but_hidden);
    const bool found_missing = !checked && checked.error().code == "missing-asset";
    return (checked || found_missing) && found_missing == missing ? 0 : 1;
}

double mib_of(const std::optional<std::pair<double, int>>& peak) {
    return peak && peak->second == 0 ? peak->first / 1024.0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--child") {
        return child(argv[2], argv[3], std::string_view(argv[4]) == "missing");
    }
    const auto options = kelvo::bench::parse_size_options(
        argc, argv, {.megabytes = 5, .rounds = 15}, "kelvo_bench_page_check");
    if (!options) {
        return 2;
    }
    const std::size_t megabytes = options->megabytes;
    const int rounds = options->rounds;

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

    std::vector<Page> pages;
    const auto add_page = [&](std::string what, const std::string& text, bool missing) {
        const fs::path site = folder / ("site" + std::to_string(pages.size()));
        fs::create_directories(site);
        std::ofstream(site / "index.html", std::ios::binary) << text;
        std::ofstream(site / "a", std::ios::binary) << "run()";
        pages.push_back({std::move(what), site, missing});
    };
    const std::size_t size = megabytes << 20;
    std::string unclosed;
    while (unclosed.size() + 6 <= size) {
        unclosed += "<link ";
    }
    add_page(fmt::format("{} MiB page of unclosed tags", megabytes), unclosed, false);
    std::string attributes = "<link ";
    while (attributes.size() + 7 <= size) {
        attributes += "<link ";
    }
    add_page(fmt::format("{} MiB page of one tag of many attributes", megabytes), attributes + ">",
             false);
    // The base pages, a small and a large form of each in turn.
    const std::size_t hostile = pages.size();
    for (const auto& [load, what, missing] :
         {std::tuple{"a", "a base and scripts the site lacks below it", true},
          std::tuple{"../a", "a base and scripts above it that the site has", false}}) {
        add_page(fmt::format("0.5 MiB page of {}", what), base_page(size_t{1} << 19, load),
                 missing);
        add_page(fmt::format("5 MiB page of {}", what), base_page(size_t{5} << 20, load), missing);
    }

    const fs::path script = folder / "kelvopost.mjs";
    const fs::path driver = folder / "driver.mjs";
    std::ofstream(script, std::ios::binary) << kelvo::workflow_script();
    std::ofstream(driver, std::ios::binary) << node_driver;
    std::vector<std::string> node_command{"node", driver.string(), script.string(), "time",
                                          std::to_string(rounds)};
    for (const auto& page : pages) {
        node_command.push_back(page.site.string());
    }
    const auto node = kelvo::bench::run_child(node_command, kelvo::bench::Output::kept);
    const auto node_results = node && node->exit_code == 0
                                  ? nlohmann::json::parse(node->output, nullptr, false)
                                  : nlohmann::json();
    if (!node_results.is_array() || node_results.size() != pages.size()) {
        std::fprintf(stderr, "the workflow script's checks did not run under node\n");
        return 1;
    }

    std::printf("Page checks beside a plain read of the page, best of %d rounds\n", rounds);
    std::vector<double> cpp_seconds;
    std::vector<double> js_seconds;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        double read = 1e30;
        double checked = 1e30;
        bool as_expected = true;
        // The rounds alternate, so a busy machine weighs on both alike.
        for (int round = 0; round < rounds; ++round) {
            read = std::min(read, kelvo::bench::cpu_seconds_of([&] {
                                as_expected = as_expected && child("read", page.site, false) == 0;
                            }));
            checked = std::min(checked, kelvo::bench::cpu_seconds_of([&] {
                                   as_expected =
                                       as_expected && child("check", page.site, page.missing) == 0;
                               }));
        }
        const auto& js = node_results[i];
        if (!as_expected || js["missing"].get<bool>() != page.missing) {
            std::fprintf(stderr, "the %s was not checked as it should be\n", page.what.c_str());
            return 1;
        }
        const double js_read = js["read"].get<double>();
        const double js_checked = js["checked"].get<double>();
        cpp_seconds.push_back(checked);
        js_seconds.push_back(js_checked);
        kelvo::bench::figure("page-load check, this computer, " + page.what, checked, "s");
        kelvo::bench::figure("plain read, this computer, " + page.what, read, "s");
        kelvo::bench::figure("page checks, workflow script, " + page.what, js_checked, "s");
        kelvo::bench::figure("plain read, workflow script, " + page.what, js_read, "s");
        kelvo::bench::table_row("page-load check of a " + page.what +
                                    " from this computer (its plain read as reference)",
                                fmt::format("{:.4f} s", checked), fmt::format("{:.4f} s", read),
                                fmt::format("{:.2f}", checked / read));
        kelvo::bench::table_row("read and checks of a " + page.what +
                                    " in the workflow script (its plain read as reference)",
                                fmt::format("{:.4f} s", js_checked),
                                fmt::format("{:.4f} s", js_read),
                                fmt::format("{:.2f}", js_checked / js_read));
        if (i < hostile) {
            continue;
        }

        // Each route's peak memory, in a process of its own, beside a plain read of the page.
        const std::string outcome = page.missing ? "missing" : "found";
        const std::string self = kelvo::bench::own_program();
        const std::string site = page.site.string();
        const struct {
            const char* route;
            std::vector<std::string> check, read;
        } routes[] = {
            {"this computer",
             {self, "--child", "check", site, outcome},
             {self, "--child", "read", site, outcome}},
            {"workflow script",
             {"node", driver.string(), script.string(), "check", site},
             {"node", driver.string(), script.string(), "read", site}},
        };
        for (const auto& route : routes) {
            const double peak = mib_of(kelvo::bench::peak_kib_of(route.check));
            const double read_peak = mib_of(kelvo::bench::peak_kib_of(route.read));
            kelvo::bench::figure(
                fmt::format("peak memory of the page checks, {}, {}", route.route, page.what), peak,
                "MiB");
            kelvo::bench::figure(
                fmt::format("peak memory of a plain read, {}, {}", route.route, page.what),
                read_peak, "MiB");
            kelvo::bench::table_row(fmt::format("peak memory of the checks of a {} by the {} (a "
                                                "plain read's as reference)",
                                                page.what, route.route),
                                    fmt::format("{:.1f} MiB", peak),
                                    fmt::format("{:.1f} MiB", read_peak),
                                    fmt::format("{:.2f}", peak / read_peak));
        }
    }

    // The time of each base page's 5 MiB form against its 0.5 MiB form: ten times the bytes.
    for (std::size_t i = hostile; i + 1 < pages.size(); i += 2) {
        const std::string what = pages[i + 1].what.substr(pages[i + 1].what.find(" of ") + 4);
        for (const auto& [route, times] : {std::pair{"this computer", &cpp_seconds},
                                           std::pair{"workflow script", &js_seconds}}) {
            const double ratio = (*times)[i + 1] / (*times)[i];
            kelvo::bench::figure(fmt::format("5 MiB against 0.5 MiB, {}, {}", route, what), ratio,
                                 "x");
            kelvo::bench::table_row(
                fmt::format("check of the 5 MiB page of {} by the {} (its 0.5 MiB form as "
                            "reference)",
                            what, route),
                fmt::format("{:.4f} s", (*times)[i + 1]), fmt::format("{:.4f} s", (*times)[i]),
                fmt::format("{:.2f}", ratio));
        }
    }
    return 0;
}
