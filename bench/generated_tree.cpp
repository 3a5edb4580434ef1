#include "generated_tree.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kelvo::bench {

namespace {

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

}  // namespace

void generate_tree(const std::filesystem::path& folder, std::size_t files, std::size_t megabytes) {
    std::mt19937_64 random(42);
    const std::size_t total = megabytes * 1000 * 1000;
    const std::size_t per_file = total / files;
    for (std::size_t i = 0; i < files; ++i) {
        const auto sub = folder / fmt::format("d{}", i % 50) / fmt::format("e{}", i % 7);
        std::filesystem::create_directories(sub);
        std::ofstream(sub / fmt::format("file{}.js", i), std::ios::binary)
            << make_text(random, per_file);
    }
}

void ensure_tree(const std::filesystem::path& folder, std::size_t files, std::size_t megabytes) {
    if (std::filesystem::exists(folder / ".generated")) {
        return;
    }
    std::printf("generating %zu MB in %zu files under %s\n", megabytes, files, folder.c_str());
    std::fflush(stdout);
    generate_tree(folder, files, megabytes);
    std::ofstream(folder / ".generated") << "";
}

}  // namespace kelvo::bench
