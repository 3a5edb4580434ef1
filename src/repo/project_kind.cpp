/*
 * Decides from a few files in a repository's top folder which folder to publish and whether npm
 * must run first, or why it cannot be published. The checks in detect_project_kind run in order
 * and the first match wins, so moving one changes the answer for projects that match several. Once
 * the build script and the ready-made pages are ruled out, the remaining checks only choose the
 * reason for refusing. The helpers answer false or empty for absent or malformed input, which
 * gives the next check its turn.
 */
#include "repo/project_kind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "repo/site_page.h"
#include "support/files.h"
#include "support/text.h"

namespace kelvo {

namespace {

using nlohmann::json;

// The names in these lists are lower-case because they are compared with lower-cased text; one
// with a capital would never match.
const std::vector<std::string_view> mobile_npm{"expo", "react-native"};
const std::vector<std::string_view> bot_npm{"telegraf", "grammy", "node-telegram-bot-api",
                                            "discord.js"};
const std::vector<std::string_view> bot_python{"python-telegram-bot", "aiogram", "pytelegrambotapi",
                                               "telebot", "discord.py"};
const std::vector<std::string_view> server_npm{"express", "fastify", "koa", "hono", "@nestjs/core"};
const std::vector<std::string_view> server_python{"flask",     "fastapi", "django",
                                                  "streamlit", "gradio",  "uvicorn"};

// The file as text; missing, unreadable, too large or not UTF-8 all read as "".
Result<std::string> read_text(const std::filesystem::path& top, std::string_view name) {
    auto text = KELVO_TRY(read_repo_file(top, name, max_scanned_file));
    if (!text || !is_valid_utf8(*text)) {
        return std::string();
    }
    return std::move(*text);
}

std::optional<json> parse_object(std::string_view text) {
    // With exceptions turned off, bad JSON comes back as a discarded value. Any valid JSON passes,
    // an array or a number too, which is why the lookups below test is_object first.
    auto document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    return document;
}

bool has_key(const json& document, std::string_view section, std::string_view key) {
    if (!document.is_object()) {
        return false;
    }
    auto found = document.find(section);
    return found != document.end() && found->is_object() && found->contains(key);
}

// Needs the document in its original case: a lower-cased one has "devdependencies" and belongs to
// lists_any.
bool lists(const json& document, std::string_view package) {
    return has_key(document, "dependencies", package) ||
           has_key(document, "devDependencies", package);
}

// For the lower-cased document, where the section names are lower-cased too.
bool lists_any(const json& lowered, const std::vector<std::string_view>& packages) {
    return std::any_of(packages.begin(), packages.end(), [&](std::string_view p) {
        return has_key(lowered, "dependencies", p) || has_key(lowered, "devdependencies", p);
    });
}

bool has_string_script(const json& document, std::string_view name) {
    if (!document.is_object()) {
        return false;
    }
    auto scripts = document.find("scripts");
    if (scripts == document.end() || !scripts->is_object()) {
        return false;
    }
    auto script = scripts->find(name);
    return script != scripts->end() && script->is_string();
}

// Links count when they lead to a regular file inside the top folder.
Result<bool> regular_file_at(const std::filesystem::path& top,
                             const std::filesystem::path& relative) {
    const auto where = KELVO_TRY(resolve_inside(top, relative));
    struct stat info {};
    return where && ::lstat(where->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first match decides: a package listing both next and react-scripts gives "out".
std::string built_folder(const json& package) {
    if (lists(package, "next")) {
        return "out";
    }
    if (lists(package, "nuxt")) {
        return ".output/public";
    }
    if (lists(package, "react-scripts") || lists(package, "@sveltejs/kit")) {
        return "build";
    }
    return "dist";
}

}  // namespace

Result<BuildPlan> detect_project_kind(const std::filesystem::path& top) {
    const std::string package_text = KELVO_TRY(read_text(top, "package.json"));
    // Goes before the search for index.html: a project with a "build" script and an index.html at
    // the top gives {"dist", true}, or another built folder, but not {".", false}.
    if (auto package = parse_object(package_text);
        package && has_string_script(*package, "build")) {
        return BuildPlan{built_folder(*package), true};
    }

    // The top folder wins over the others. Normalizing turns "./index.html" into "index.html" and
    // leaves "docs/index.html" as it is.
    for (const std::string_view folder : {".", "public", "site", "docs"}) {
        const auto page =
            (std::filesystem::path(folder) / "index.html").lexically_normal().string();
        if (KELVO_TRY(regular_file_at(top, page))) {
            // Published as it stands, a generator's template shows visitors its raw markup.
            if (KELVO_TRY(is_generator_template(top, page))) {
                return fail("needs-generator", page);
            }
            return BuildPlan{std::string(folder), false};
        }
    }

    // A plain text search, so the manifest need not parse. The quotes keep a longer key that
    // merely ends in these words from matching.
    if (unicode_lower(KELVO_TRY(read_text(top, "manifest.json"))).find("\"manifest_version\"") !=
        std::string::npos) {
        return fail("not-a-site", "extension");
    }

    // Lower-cased before parsing, so that section names change as lists_any expects. Text that
    // does not parse becomes null, for which the lookups answer false.
    const json package = parse_object(unicode_lower(package_text)).value_or(json(nullptr));
    // The line break keeps the last line of requirements.txt from joining the first of
    // pyproject.toml, where a name at the line's start would be missed.
    const std::string python = unicode_lower(KELVO_TRY(read_text(top, "requirements.txt"))) + "\n" +
                               unicode_lower(KELVO_TRY(read_text(top, "pyproject.toml")));

    // Mobile and bot are tested before server because any string "start" script counts as a
    // server: an expo project with one must still give "mobile".
    if (KELVO_TRY(regular_file_at(top, "pubspec.yaml")) || lists_any(package, mobile_npm)) {
        return fail("not-a-site", "mobile");
    }
    if (lists_any(package, bot_npm) || python_mentions(python, bot_python)) {
        return fail("not-a-site", "bot");
    }
    if (lists_any(package, server_npm) || has_string_script(package, "start") ||
        python_mentions(python, server_python)) {
        return fail("not-a-site", "server");
    }
    const auto extensions = root_extensions(top);
    if (is_notebook_ext(extensions)) {
        return fail("not-a-site", "notebook");
    }
    if (is_script_ext(extensions)) {
        return fail("not-a-site", "script");
    }
    return fail("no-page", "no index.html and no build script");
}

// Names match as prefixes and in exact case, so the caller lower-cases the text; "flask" also
// matches the line "flask-login==1.0".
bool python_mentions(std::string_view text, const std::vector<std::string_view>& names) {
    for (const auto name : names) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // Without a further line break, next is the text's size, which ends the loop after
            // this line: in "a\nflask", start goes 0, 2, 7.
            const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
            std::string_view line =
                text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (trim_unicode(line).starts_with(name)) {
                return true;
            }
            start = next;
        }
        // No closing quote is added, so that "fastapi>=1" in a pyproject list matches too.
        std::string quoted(1, '"');
        quoted.append(name);
        if (text.find(quoted) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> root_extensions(const std::filesystem::path& folder) {
    std::vector<std::string> extensions;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return extensions;
    }
    UniqueDir closer(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const auto dot = name.rfind('.');
        // A leading dot alone makes no extension: ".gitignore" is skipped, while "a.tar.gz" gives
        // "gz".
        if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0) {
            continue;
        }
        extensions.push_back(unicode_lower(name.substr(dot + 1)));
    }
    return extensions;
}

bool is_notebook_ext(const std::vector<std::string>& extensions) {
    return std::find(extensions.begin(), extensions.end(), "ipynb") != extensions.end();
}

bool is_script_ext(const std::vector<std::string>& extensions) {
    return std::any_of(extensions.begin(), extensions.end(), [](const std::string& e) {
        return e == "py" || e == "js" || e == "ts" || e == "sh" || e == "rb" || e == "go" ||
               e == "mjs";
    });
}

}  // namespace kelvo
