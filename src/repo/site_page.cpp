#include "repo/site_page.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "repo/config_values.h"
#include "repo/page_loads.h"
#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "repo/site_build.h"
#include "support/files.h"
#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

// Pages are read in pieces of this size, the stop honoured between them.
constexpr std::size_t piece_size = std::size_t{1} << 20;

bool is_line_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads a page a piece at a time and tells whether it opens with front matter: a first line
// "---" and a later one "---" or "...", each with only spaces, tabs or CRs after it. A byte-order
// mark before the first is passed over.
class FrontMatter {
public:
    // Reads the next piece; true once the answer is known.
    bool read(std::string_view piece) {
        std::size_t at = 0;
        while (at < piece.size() && !m_answer) {
            if (m_line_failed) {
                // Nothing more of this line counts: on to its end.
                const auto end = piece.find('\n', at);
                if (end == std::string_view::npos) {
                    return false;
                }
                at = end;
            }
            const char c = piece[at++];
            if (c == '\n') {
                end_line();
            } else if (m_start.size() < 3) {
                m_start += c;
                if (m_line == 0 && !m_mark_passed && m_start == "\xEF\xBB\xBF") {
                    m_start.clear();
                    m_mark_passed = true;
                } else if (m_start.size() == 3 && m_start != "---" &&
                           (m_line == 0 || m_start != "...")) {
                    fail_line();
                }
            } else if (!is_line_space(c)) {
                fail_line();
            }
        }
        return m_answer.has_value();
    }

    // The answer once the whole page has been read, a last line without a line feed included.
    bool answer() {
        if (!m_answer && m_line > 0) {
            end_line();
        }
        return m_answer.value_or(false);
    }

private:
    void fail_line() {
        m_line_failed = true;
        if (m_line == 0) {
            m_answer = false;
        }
    }

    void end_line() {
        const bool delimiter =
            !m_line_failed && (m_start == "---" || (m_line > 0 && m_start == "..."));
        if (m_line == 0 && !delimiter) {
            m_answer = false;
        } else if (m_line > 0 && delimiter) {
            m_answer = true;
        }
        ++m_line;
        m_start.clear();
        m_line_failed = false;
    }

    std::optional<bool> m_answer;
    std::size_t m_line = 0;
    std::string m_start;  // the line's first three bytes
    bool m_line_failed = false;
    bool m_mark_passed = false;
};

Problem unreadable(std::string_view name, int error) {
    return make_problem("write-failed", utf8_make_valid(name) + ": " + os_error_text(error));
}

// The whole page, read a piece at a time.
Result<std::string> read_page(int fd, std::string_view name) {
    std::string page;
    while (true) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        const auto filled = page.size();
        page.resize(filled + piece_size);
        const auto count = read_into(fd, page.data() + filled, piece_size);
        if (!count) {
            return std::unexpected(unreadable(name, count.error()));
        }
        page.resize(filled + *count);
        if (*count < piece_size) {
            return page;
        }
    }
}

// The parts of a site path, its escapes undone a byte at a time (as the site's server reads
// them; a "%" without two hexadecimal digits stays) and "." and ".." resolved as a browser does.
std::vector<std::string> path_parts(std::string_view path) {
    std::string decoded;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] == '%' && at + 2 < path.size() && g_ascii_xdigit_value(path[at + 1]) >= 0 &&
            g_ascii_xdigit_value(path[at + 2]) >= 0) {
            decoded += static_cast<char>(g_ascii_xdigit_value(path[at + 1]) * 16 +
                                         g_ascii_xdigit_value(path[at + 2]));
            at += 2;
        } else {
            decoded += path[at];
        }
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        const auto end = std::min(decoded.find('/', start), decoded.size());
        const auto part = std::string_view(decoded).substr(start, end - start);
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
        // No file name holds a NUL, though a path the system is given would end there.
        if (parts[i].starts_with('.') || parts[i].find('\0') != std::string::npos ||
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

// Whether a setting's value makes the site load everything from below the folder that `path`
// is in: the value's path ("/cafe/", or that of "https://olena.github.io/cafe") is a folder
// other than the top one, and `path` starts with it.
bool explains(std::string_view value, std::string_view path) {
    const auto scheme_end = value.find("://");
    if (scheme_end != std::string_view::npos && scheme_end > 0 &&
        std::ranges::all_of(value.substr(0, scheme_end), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '-' || c == '.';
        })) {
        const auto host_end = value.find('/', scheme_end + 3);
        value = host_end == std::string_view::npos ? std::string_view() : value.substr(host_end);
    }
    value = value.substr(0, value.find_first_of("?#"));
    if (!value.starts_with('/') || value.starts_with("//")) {
        return false;
    }
    while (value.ends_with('/')) {
        value.remove_suffix(1);
    }
    return !value.empty() && path.starts_with(value) && path.size() > value.size() &&
           path[value.size()] == '/';
}

struct SubPathSetting {
    std::string_view name;
    std::string_view file;
};

// The setting of the project that makes its build load everything from below the folder that
// `path` is in.
Result<std::optional<SubPathSetting>> explaining_setting(const fs::path& top,
                                                         std::string_view path) {
    const auto sets = [&](std::string_view file, std::string_view key) -> Result<bool> {
        const auto text = KELVO_TRY(read_repo_file(top, file, max_scanned_file));
        return text && std::ranges::any_of(key_string_values(*text, key), [&](const auto& value) {
                   return explains(value, path);
               });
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
        (listed("dependencies") || listed("devDependencies")) &&
        explains(package["homepage"].get<std::string>(), path)) {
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
    FrontMatter front_matter;
    front_matter.read(page);
    return front_matter.answer();
}

Result<bool> is_generator_template(const fs::path& top, const fs::path& relative) {
    const auto fd = KELVO_TRY(open_repo_file(top, relative));
    if (!fd) {
        return false;
    }
    FrontMatter front_matter;
    std::string piece(std::size_t{64} << 10, '\0');
    while (true) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        const auto count = read_into(fd->get(), piece.data(), piece.size());
        if (!count) {
            return std::unexpected(unreadable(relative.string(), count.error()));
        }
        if (front_matter.read(std::string_view(piece).substr(0, *count)) || *count < piece.size()) {
            return front_matter.answer();
        }
    }
}

Result<void> check_page_loads(const fs::path& top, const fs::path& site, PublishedFiles published) {
    const auto fd = KELVO_TRY(open_repo_file(site, "index.html"));
    if (!fd) {
        return {};
    }
    const auto page = KELVO_TRY(read_page(fd->get(), "index.html"));
    for (const auto& path : KELVO_TRY(page_local_loads(page))) {
        const auto parts = path_parts(path);
        if (parts.empty() || is_published(site, parts, published)) {
            continue;
        }
        std::string detail = utf8_make_valid(path);
        if (const auto setting = KELVO_TRY(explaining_setting(top, path))) {
            detail += "\n" + std::string(setting->name) + "\n" + std::string(setting->file);
        }
        return fail("missing-asset", detail);
    }
    return {};
}

}  // namespace kelvo
