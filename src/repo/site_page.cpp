#include "repo/site_page.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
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

// The whole page, read a piece at a time into room made for it at once.
Result<std::string> read_page(int fd, std::string_view name) {
    std::string page;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        page.reserve(static_cast<std::size_t>(info.st_size) + piece_size);
    }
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

// The files of a site folder that go online, looked up a part at a time from the folder's
// descriptor: whatever the paths a page gives, a look-up costs the parts it names, and the base
// element's folders are looked up once.
class PublishedSite {
public:
    static Result<PublishedSite> open(const fs::path& site, PublishedFiles published) {
        UniqueFd fd(::open(site.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return std::unexpected(unreadable(site.string(), errno));
        }
        return PublishedSite(std::move(fd), published);
    }

    // Whether the file a load names goes online.
    bool has(const PageLoad& load) {
        const int folder = base_folder(load.base_parts);
        if (folder < 0 || load.parts.empty()) {
            return false;
        }
        UniqueFd below;
        for (std::size_t i = 0; i + 1 < load.parts.size(); ++i) {
            below = enter(below ? below.get() : folder, load.parts[i]);
            if (!below) {
                return false;
            }
        }
        struct stat info {};
        return is_published_name(load.parts.back()) &&
               ::fstatat(below ? below.get() : folder, load.parts.back().c_str(), &info,
                         AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode);
    }

private:
    PublishedSite(UniqueFd site, PublishedFiles published)
        : m_site(std::move(site)), m_published(published) {}

    bool is_published_name(const std::string& part) const {
        // No file name holds a NUL, though a path the system is given would end there.
        return !part.starts_with('.') && part.find('\0') == std::string::npos &&
               !(m_published == PublishedFiles::ready_made && copy_leaves_out(part));
    }

    // The published folder `part` inside `folder`, not reached through a link.
    UniqueFd enter(int folder, const std::string& part) const {
        struct stat info {};
        if (!is_published_name(part) ||
            ::fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return UniqueFd();
        }
        return UniqueFd(
            ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    // The descriptor of the folder that the first of the base's folders name, or -1 when they
    // are not all published folders. The base's folders are entered once, as far as they go.
    int base_folder(std::span<const std::string> parts) {
        if (parts.empty()) {
            return m_site.get();
        }
        while (m_entered < parts.size() && !m_base_ends) {
            auto next = enter(m_entered == 0 ? m_site.get() : m_deepest.get(), parts[m_entered]);
            m_base_ends = !next;
            if (next) {
                m_deepest = std::move(next);
                ++m_entered;
            }
        }
        if (parts.size() > m_entered) {
            return -1;
        }
        if (parts.size() == m_entered) {
            return m_deepest.get();
        }
        // A load that climbs out of some of the base's folders; most loads climb alike.
        if (m_shallower_depth != parts.size()) {
            std::string path;
            for (const auto& part : parts) {
                path += part + "/";
            }
            m_shallower =
                UniqueFd(::openat(m_site.get(), path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_shallower_depth = parts.size();
        }
        return m_shallower.get();
    }

    UniqueFd m_site;
    PublishedFiles m_published;
    std::size_t m_entered = 0;  // the base's folders entered
    bool m_base_ends = false;   // the next one is no published folder
    UniqueFd m_deepest;
    std::size_t m_shallower_depth = 0;
    UniqueFd m_shallower;
};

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
    auto files = KELVO_TRY(PublishedSite::open(site, published));
    // The first load whose file does not go online, held alone.
    std::optional<std::string> missing;
    KELVO_TRY(for_each_page_load(page, [&](const PageLoad& load) {
        if ((load.base_parts.empty() && load.parts.empty()) || files.has(load)) {
            return true;
        }
        missing = load.shown();
        return false;
    }));
    if (!missing) {
        return {};
    }
    std::string detail = utf8_make_valid(*missing);
    if (const auto setting = KELVO_TRY(explaining_setting(top, *missing))) {
        detail += "\n" + std::string(setting->name) + "\n" + std::string(setting->file);
    }
    // The path can be most of the page: it is not copied again.
    return std::unexpected(Problem{.code = "missing-asset", .detail = std::move(detail)});
}

}  // namespace kelvo
