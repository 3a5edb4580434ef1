#include "repo/site_page.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "repo/site_build.h"
#include "support/text.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

// HTML's own white space; the workflow script reads pages by the same characters.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_attribute_name_char(char c) {
    return !is_html_space(c) && c != '"' && c != '\'' && c != '>' && c != '/' && c != '=';
}

std::string_view trim_html_space(std::string_view text) {
    while (!text.empty() && is_html_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_html_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes between a tag's name and its ">": the first of a name counts, as in HTML.
Attributes read_attributes(std::string_view text) {
    Attributes attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_attribute_name_char(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && is_attribute_name_char(text[at])) {
            ++at;
        }
        std::string name = ascii_lower(text.substr(start, at - start));
        std::string value;
        std::size_t after = at;
        while (after < text.size() && is_html_space(text[after])) {
            ++after;
        }
        if (after < text.size() && text[after] == '=') {
            ++after;
            while (after < text.size() && is_html_space(text[after])) {
                ++after;
            }
            if (after < text.size() && (text[after] == '"' || text[after] == '\'')) {
                const auto close = text.find(text[after], after + 1);
                if (close != std::string_view::npos) {
                    value = text.substr(after + 1, close - after - 1);
                    at = close + 1;
                }
            } else {
                const std::size_t value_start = after;
                while (after < text.size() && !is_html_space(text[after]) &&
                       std::string_view("\"'=<>`").find(text[after]) == std::string_view::npos) {
                    ++after;
                }
                if (after > value_start) {
                    value = text.substr(value_start, after - value_start);
                    at = after;
                }
            }
        }
        if (std::ranges::none_of(attributes, [&](const auto& a) { return a.first == name; })) {
            attributes.emplace_back(std::move(name), std::move(value));
        }
    }
    return attributes;
}

std::optional<std::string_view> attribute(const Attributes& attributes, std::string_view name) {
    const auto found =
        std::ranges::find_if(attributes, [&](const auto& a) { return a.first == name; });
    return found == attributes.end() ? std::nullopt
                                     : std::optional<std::string_view>(found->second);
}

bool rel_loads(std::string_view rel) {
    const std::string lower = ascii_lower(rel);
    std::size_t at = 0;
    while (at < lower.size()) {
        std::size_t end = at;
        while (end < lower.size() && !is_html_space(lower[end])) {
            ++end;
        }
        const std::string_view token = std::string_view(lower).substr(at, end - at);
        if (token == "stylesheet" || token == "modulepreload") {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// A path on the site's own host: one "/" first, as "//" and "/\" name another host.
std::optional<std::string> local_path(std::string_view reference) {
    std::string_view path = trim_html_space(reference);
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.starts_with('/') || path.starts_with("//") || path.starts_with("/\\")) {
        return std::nullopt;
    }
    return std::string(path);
}

// A reference with no scheme, host or path of its own, which the page's base decides.
bool is_relative(std::string_view reference) {
    if (reference.empty() ||
        std::string_view("/\\#?").find(reference.front()) != std::string_view::npos) {
        return false;
    }
    const auto colon = reference.find(':');
    return colon == std::string_view::npos || colon > reference.find_first_of("/?#");
}

// The parts of a site path, its escapes undone and "." and ".." resolved as a browser does.
std::vector<std::string> path_parts(const std::string& path) {
    const std::unique_ptr<char, decltype(&g_free)> decoded(
        g_uri_unescape_string(path.c_str(), nullptr), &g_free);
    const std::string_view text = decoded ? std::string_view(decoded.get()) : path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const auto part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

bool is_published(const fs::path& site, const std::vector<std::string>& parts,
                  PublishedFiles published) {
    fs::path current = site;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].starts_with('.') ||
            (published == PublishedFiles::ready_made && copy_leaves_out(parts[i]))) {
            return false;
        }
        current /= parts[i];
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            return false;
        }
        if (i + 1 == parts.size() ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

// A key of an object literal: not the end of a longer name, and followed by a colon.
bool sets_key(std::string_view text, std::string_view key) {
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (at > 0 && (is_word_char(text[at - 1]) || text[at - 1] == '$')) {
            continue;
        }
        std::size_t after = at + key.size();
        if (after < text.size() && (text[after] == '"' || text[after] == '\'')) {
            ++after;
        }
        while (after < text.size() && is_html_space(text[after])) {
            ++after;
        }
        if (after < text.size() && text[after] == ':') {
            return true;
        }
    }
    return false;
}

struct SubPathSetting {
    std::string_view name;
    std::string_view file;
};

// The setting of the project that makes its build load everything from below a sub-path.
Result<std::optional<SubPathSetting>> sub_path_setting(const fs::path& top) {
    const auto sets = [&](std::string_view file, std::string_view key) -> Result<bool> {
        const auto text = KELVO_TRY(read_repo_file(top, file, max_scanned_file));
        return text && sets_key(*text, key);
    };
    for (const std::string_view file : {"vite.config.js", "vite.config.mjs", "vite.config.cjs",
                                        "vite.config.ts", "vite.config.mts", "vite.config.cts"}) {
        if (KELVO_TRY(sets(file, "base"))) {
            return SubPathSetting{"base", file};
        }
    }
    const auto package_text = KELVO_TRY(read_repo_file(top, "package.json", max_scanned_file));
    const auto package = nlohmann::json::parse(package_text.value_or(""), nullptr, false);
    const auto listed = [&](std::string_view section) {
        const auto found = package.find(section);
        return found != package.end() && found->is_object() && found->contains("react-scripts");
    };
    if (package.is_object() && package.contains("homepage") && package["homepage"].is_string() &&
        (listed("dependencies") || listed("devDependencies"))) {
        return SubPathSetting{"homepage", "package.json"};
    }
    for (const std::string_view file :
         {"next.config.js", "next.config.mjs", "next.config.cjs", "next.config.ts"}) {
        if (KELVO_TRY(sets(file, "basePath"))) {
            return SubPathSetting{"basePath", file};
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_generator_template(std::string_view page) {
    if (page.starts_with("\xEF\xBB\xBF")) {
        page.remove_prefix(3);
    }
    auto end = page.find('\n');
    if (end == std::string_view::npos || without_line_end(page.substr(0, end)) != "---") {
        return false;
    }
    while (end != std::string_view::npos) {
        const auto start = end + 1;
        end = page.find('\n', start);
        const auto line = without_line_end(page.substr(start, end - start));
        if (line == "---" || line == "...") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> page_local_loads(std::string_view page) {
    std::vector<std::string> found;
    const std::string lower = ascii_lower(page);
    // The first base element with an address decides; one on the site's own host makes relative
    // loads paths under its folder (Angular's base-href does this).
    bool based = false;
    std::optional<std::string> base_folder;
    std::size_t at = 0;
    while ((at = page.find('<', at)) != std::string_view::npos) {
        if (lower.compare(at, 4, "<!--") == 0) {
            const auto close = page.find("-->", at + 4);
            at = close == std::string_view::npos ? page.size() : close + 3;
            continue;
        }
        std::string_view name;
        for (const std::string_view tag : {"script", "link", "style", "base"}) {
            const auto after = at + 1 + tag.size();
            if (lower.compare(at + 1, tag.size(), tag) == 0 &&
                (after == page.size() || !is_word_char(page[after]))) {
                name = tag;
            }
        }
        if (name.empty()) {
            ++at;
            continue;
        }
        // The tag ends at the first ">" outside a quoted value; an unclosed quote ends nothing.
        std::size_t end = at + 1 + name.size();
        while (end < page.size() && page[end] != '>') {
            if (page[end] == '"' || page[end] == '\'') {
                end = page.find(page[end], end + 1);
                if (end == std::string_view::npos) {
                    break;
                }
            }
            ++end;
        }
        if (end >= page.size()) {
            ++at;
            continue;
        }
        const auto attributes =
            read_attributes(page.substr(at + 1 + name.size(), end - at - 1 - name.size()));
        std::optional<std::string_view> reference;
        if (name == "script") {
            reference = attribute(attributes, "src");
        } else if (name == "link" && rel_loads(attribute(attributes, "rel").value_or(""))) {
            reference = attribute(attributes, "href");
        }
        const auto href = attribute(attributes, "href");
        if (name == "base" && href && !based) {
            based = true;
            if (const auto path = local_path(*href)) {
                base_folder = path->substr(0, path->rfind('/') + 1);
            }
        }
        if (reference) {
            const auto written = trim_html_space(*reference);
            if (auto path = local_path(written)) {
                found.push_back(std::move(*path));
            } else if (base_folder && is_relative(written)) {
                found.push_back(*base_folder +
                                std::string(written.substr(0, written.find_first_of("?#"))));
            }
        }
        at = end + 1;
        // What a script or style holds is not markup.
        if (name == "script" || name == "style") {
            const auto close = lower.find("</" + std::string(name), at);
            at = close == std::string::npos ? page.size() : close;
        }
    }
    return found;
}

Result<void> check_page_loads(const fs::path& top, const fs::path& site, PublishedFiles published) {
    const auto page = KELVO_TRY(read_repo_file(site, "index.html", max_scanned_file));
    if (!page) {
        return {};
    }
    for (const auto& path : page_local_loads(*page)) {
        const auto parts = path_parts(path);
        if (parts.empty() || is_published(site, parts, published)) {
            continue;
        }
        std::string detail = utf8_make_valid(path);
        if (const auto setting = KELVO_TRY(sub_path_setting(top))) {
            detail += "\n" + std::string(setting->name) + "\n" + std::string(setting->file);
        }
        return fail("missing-asset", detail);
    }
    return {};
}

}  // namespace kelvo
