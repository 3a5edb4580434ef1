/*
 * Works out which folder holds a project's built site from the packages its "package.json" lists.
 * An embedded JSON table pairs packages with folder patterns; known_output_folders parses it once,
 * and known_output_folder goes through the rows in order, lets expand turn each pattern into
 * relative paths and returns the first that holds an "index.html". Paths go through resolve_inside
 * before the disk is looked at. Finding nothing is an empty result, while a failed read or lookup
 * is handed on as an error.
 */
#include "repo/output_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "support/files.h"

namespace kelvo {

namespace embedded {
// A const at namespace scope has internal linkage by default; without "extern" this would be a
// separate, empty view.
extern const std::string_view output_folders;
}  // namespace embedded

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only the name counts, not the version asked for. A section that is missing or is not an object
// lists nothing.
bool lists(const json& package, const std::string& name) {
    return std::ranges::any_of(std::array{"dependencies", "devDependencies"}, [&](const char* key) {
        const auto section = package.find(key);
        return section != package.end() && section->is_object() && section->contains(name);
    });
}

// The sub-folders of `folder`, in name order, that a "*" matches; none when it is not a folder.
std::vector<std::string> wildcard_names(const fs::path& folder) {
    std::vector<std::string> names;
    const UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // lstat does not follow links, so a link to a folder is not matched. The test for a
        // leading "." also drops the "." and ".." entries.
        struct stat info {};
        if (name.starts_with('.') || name == "node_modules" ||
            ::lstat((folder / name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        names.push_back(name);
    }
    // readdir's order is unspecified; sorting makes the same tree give the same folder each time.
    std::ranges::sort(names);
    return names;
}

// The folders, relative to `top`, that a pattern of the table names there.
Result<std::vector<std::string>> expand(const fs::path& top, std::string_view pattern) {
    std::vector<std::string> found{""};
    while (!pattern.empty()) {
        // Without a further "/" find gives npos, which min turns into the rest of the pattern.
        const auto end = std::min(pattern.find('/'), pattern.size());
        const std::string part(pattern.substr(0, end));
        pattern = end == pattern.size() ? std::string_view() : pattern.substr(end + 1);
        std::vector<std::string> next;
        for (const auto& base : found) {
            const auto join = [&](const std::string& name) {
                return base.empty() ? name : base + "/" + name;
            };
            if (part != "*") {
                next.push_back(join(part));
                continue;
            }
            // A base that resolves to nothing adds no names, so a "*" below it matches nothing
            // instead of failing.
            if (const auto where = KELVO_TRY(resolve_inside(top, base.empty() ? "." : base))) {
                for (const auto& name : wildcard_names(*where)) {
                    next.push_back(join(name));
                }
            }
        }
        found = std::move(next);
    }
    return found;
}

}  // namespace

const std::vector<OutputFolders>& known_output_folders() {
    // A static local is initialized once, even with several threads calling, and the returned
    // reference stays valid until the program exits.
    static const std::vector<OutputFolders> table = [] {
        std::vector<OutputFolders> rows;
        // With exceptions off, text that does not parse gives a discarded value; that is no array,
        // so the table is then empty.
        const auto document = json::parse(embedded::output_folders, nullptr, false);
        for (const auto& row : document.is_array() ? document : json::array()) {
            OutputFolders entry;
            // value() throws on anything but an object, hence the test before it. A row that fails
            // still adds an entry, with an empty package name.
            if (row.is_object() && row.value("package", json()).is_string()) {
                entry.package = row["package"].get<std::string>();
            }
            for (const auto& folder :
                 row.is_object() ? row.value("folders", json::array()) : json::array()) {
                if (folder.is_string()) {
                    entry.folders.push_back(folder.get<std::string>());
                }
            }
            rows.push_back(std::move(entry));
        }
        return rows;
    }();
    return table;
}

Result<std::optional<std::string>> known_output_folder(const fs::path& top) {
    const auto text = KELVO_TRY(read_repo_file(top, "package.json", max_scanned_file));
    // Without a file the empty text fails to parse, so a project without "package.json" gets an
    // empty result, as does one whose file is not a JSON object.
    const auto package = json::parse(text.value_or(""), nullptr, false);
    if (!package.is_object()) {
        return std::nullopt;
    }
    // The table's order decides between two listed packages, but a row whose folders hold no
    // "index.html" gives way to the next.
    for (const auto& row : known_output_folders()) {
        if (!lists(package, row.package)) {
            continue;
        }
        for (const auto& pattern : row.folders) {
            for (const auto& folder : KELVO_TRY(expand(top, pattern))) {
                const auto index = KELVO_TRY(resolve_inside(top, fs::path(folder) / "index.html"));
                struct stat info {};
                if (index && ::lstat(index->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                    return folder;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace kelvo
