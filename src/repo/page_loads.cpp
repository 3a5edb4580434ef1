#include "repo/page_loads.h"

#include <algorithm>
#include <array>
#include <optional>

#include "repo/character_references.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

// The stop is looked at each time the reading has gone this much further.
constexpr std::size_t stop_interval = std::size_t{1} << 20;

// The white space of HTML's tags; a carriage return reaches the tokenizer as a line feed.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// What a byte does inside a tag, looked up once per byte: a tag can be most of a page.
enum ByteRole : unsigned char { space = 1, ends_name = 2, ends_attribute_name = 4 };

constexpr std::array<unsigned char, 256> byte_roles = [] {
    std::array<unsigned char, 256> roles{};
    for (const char c : {' ', '\t', '\n', '\f', '\r'}) {
        roles[static_cast<unsigned char>(c)] = space | ends_name | ends_attribute_name;
    }
    roles['/'] = ends_name | ends_attribute_name;
    roles['>'] = ends_name | ends_attribute_name;
    roles['='] = ends_attribute_name;
    return roles;
}();

bool has_role(char c, ByteRole role) {
    return (byte_roles[static_cast<unsigned char>(c)] & role) != 0;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How the tokenizer reads an element's content: the elements it does not read as markup, with
// scripting on, as in a browser.
enum class Content { markup, raw_text, script, plain_text };

Content content_of(std::string_view name) {
    if (equals_ignoring_ascii_case(name, "script")) {
        return Content::script;
    }
    if (equals_ignoring_ascii_case(name, "plaintext")) {
        return Content::plain_text;
    }
    for (const std::string_view raw :
         {"style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"}) {
        if (equals_ignoring_ascii_case(name, raw)) {
            return Content::raw_text;
        }
    }
    return Content::markup;
}

// The type strings a browser runs a classic script for.
constexpr std::array<std::string_view, 16> javascript_types{"application/ecmascript",
                                                            "application/javascript",
                                                            "application/x-ecmascript",
                                                            "application/x-javascript",
                                                            "text/ecmascript",
                                                            "text/javascript",
                                                            "text/javascript1.0",
                                                            "text/javascript1.1",
                                                            "text/javascript1.2",
                                                            "text/javascript1.3",
                                                            "text/javascript1.4",
                                                            "text/javascript1.5",
                                                            "text/jscript",
                                                            "text/livescript",
                                                            "text/x-ecmascript",
                                                            "text/x-javascript"};

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_html_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_html_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The attributes of a tag that decide its load: the first of each name, values as written.
struct Tag {
    std::string_view name;
    std::optional<std::string_view> src, href, rel, type, language, nomodule;
    std::size_t after = 0;  // just past its ">"
};

void keep_attribute(Tag& tag, std::string_view name, std::string_view value) {
    if (name.size() != 3 && name.size() != 4 && name.size() != 8) {
        return;
    }
    const std::pair<std::string_view, std::optional<std::string_view>*> wanted[] = {
        {"src", &tag.src},   {"href", &tag.href},         {"rel", &tag.rel},
        {"type", &tag.type}, {"language", &tag.language}, {"nomodule", &tag.nomodule}};
    for (const auto& [key, slot] : wanted) {
        if (!*slot && equals_ignoring_ascii_case(name, key)) {
            *slot = value;
        }
    }
}

// Whether the script a tag starts is one a browser runs, and so fetches.
bool runs_script(const Tag& tag) {
    std::string type = "text/javascript";
    if (tag.type) {
        const auto written = decode_attribute_value(*tag.type);
        type = ascii_lower(trim_ascii_space(written));
        if (type.empty()) {
            type = "text/javascript";
        }
    } else if (tag.language && !tag.language->empty()) {
        type = "text/" + ascii_lower(decode_attribute_value(*tag.language));
    }
    if (type == "module") {
        return true;
    }
    return std::ranges::find(javascript_types, type) != javascript_types.end() && !tag.nomodule;
}

bool rel_loads(std::string_view written) {
    const std::string rel = ascii_lower(decode_attribute_value(written));
    std::size_t at = 0;
    while (at < rel.size()) {
        std::size_t end = at;
        while (end < rel.size() && !is_html_space(rel[end])) {
            ++end;
        }
        const std::string_view token = std::string_view(rel).substr(at, end - at);
        if (token == "stylesheet" || token == "modulepreload") {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// An address as a browser's address parser takes it: spaces and control characters gone at both
// ends, tabs and line breaks anywhere, and "\" read as "/".
std::string cleaned_address(std::string_view written) {
    while (!written.empty() && static_cast<unsigned char>(written.front()) <= 0x20) {
        written.remove_prefix(1);
    }
    while (!written.empty() && static_cast<unsigned char>(written.back()) <= 0x20) {
        written.remove_suffix(1);
    }
    std::string address;
    for (const char c : written) {
        if (c != '\t' && c != '\n' && c != '\r') {
            address += c == '\\' ? '/' : c;
        }
    }
    return address;
}

bool has_scheme(std::string_view address) {
    if (address.empty() || !is_ascii_alpha(address.front())) {
        return false;
    }
    for (const char c : address.substr(1)) {
        if (c == ':') {
            return true;
        }
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

// The path of an address on the page's own host, without query and fragment: one "/" first, as
// "//" names another host. A relative address is under the base's folder, when there is one.
std::optional<std::string> site_path(std::string_view written,
                                     const std::optional<std::string>& base_folder) {
    const std::string address = cleaned_address(decode_attribute_value(written));
    if (address.empty() || has_scheme(address) || address.starts_with("//") ||
        address.starts_with('?') || address.starts_with('#')) {
        return std::nullopt;
    }
    std::string path = address.substr(0, address.find_first_of("?#"));
    if (path.starts_with('/')) {
        return path;
    }
    if (base_folder) {
        return *base_folder + path;
    }
    return std::nullopt;
}

class PageReader {
public:
    explicit PageReader(std::string_view page) : m_page(page) {}

    Result<std::vector<std::string>> read() {
        std::size_t at = 0;
        while (at < m_page.size()) {
            if (at >= m_next_stop_check) {
                if (stop_requested()) {
                    return std::unexpected(stopped("write-failed"));
                }
                m_next_stop_check = at + stop_interval;
            }
            const auto open = m_page.find('<', at);
            if (open == std::string_view::npos) {
                break;
            }
            const auto next = after_markup(open);
            if (!next) {
                break;
            }
            at = *next;
        }
        if (m_stopped) {
            return std::unexpected(stopped("write-failed"));
        }
        return std::move(m_loads);
    }

private:
    char at_or_nul(std::size_t at) const { return at < m_page.size() ? m_page[at] : '\0'; }

    bool starts_with_ignoring_case(std::size_t at, std::string_view text) const {
        return at + text.size() <= m_page.size() &&
               equals_ignoring_ascii_case(m_page.substr(at, text.size()), text);
    }

    // Where reading goes on after the "<" at `open`; nothing once the rest of the page is read.
    std::optional<std::size_t> after_markup(std::size_t open) {
        const char next = at_or_nul(open + 1);
        if (next == '!') {
            if (m_page.compare(open + 2, 2, "--") == 0) {
                return after_comment(open + 4);
            }
            return after_bogus_comment(open + 2);
        }
        if (next == '?') {
            return after_bogus_comment(open + 1);
        }
        if (next == '/') {
            const char first = at_or_nul(open + 2);
            if (is_ascii_alpha(first)) {
                const auto tag = read_tag(open + 2);
                if (!tag) {
                    return std::nullopt;
                }
                if (m_templates > 0 && equals_ignoring_ascii_case(tag->name, "template")) {
                    --m_templates;
                }
                return tag->after;
            }
            if (first == '>') {
                return open + 3;
            }
            if (open + 2 >= m_page.size()) {
                return std::nullopt;
            }
            return after_bogus_comment(open + 2);
        }
        if (is_ascii_alpha(next)) {
            const auto tag = read_tag(open + 1);
            if (!tag) {
                return std::nullopt;
            }
            return after_start_tag(*tag);
        }
        return open + 1;
    }

    std::optional<std::size_t> after_start_tag(const Tag& tag) {
        if (equals_ignoring_ascii_case(tag.name, "template")) {
            ++m_templates;
        } else if (m_templates == 0) {
            note_load(tag);
        }
        switch (content_of(tag.name)) {
            case Content::markup:
                return tag.after;
            case Content::plain_text:
                return std::nullopt;
            case Content::raw_text:
                return end_tag_of(tag.name, tag.after);
            case Content::script:
                return end_of_script(tag.after);
        }
        return std::nullopt;
    }

    void note_load(const Tag& tag) {
        std::optional<std::string_view> reference;
        if (equals_ignoring_ascii_case(tag.name, "script") && tag.src && runs_script(tag)) {
            reference = tag.src;
        } else if (equals_ignoring_ascii_case(tag.name, "link") && tag.href && tag.rel &&
                   rel_loads(*tag.rel)) {
            reference = tag.href;
        } else if (equals_ignoring_ascii_case(tag.name, "base") && tag.href && !m_based) {
            // The first base element with an address decides; one on the site's own host makes
            // relative loads paths under its folder (Angular's base-href does this).
            m_based = true;
            if (const auto path = site_path(*tag.href, std::nullopt)) {
                m_base_folder = path->substr(0, path->rfind('/') + 1);
            }
        }
        if (reference) {
            if (auto path = site_path(*reference, m_base_folder)) {
                m_loads.push_back(std::move(*path));
            }
        }
    }

    // A comment ends at "-->" or "--!>" ("<!-->" and "<!--->" are whole ones), else with the page.
    std::optional<std::size_t> after_comment(std::size_t body) {
        if (at_or_nul(body) == '>') {
            return body + 1;
        }
        if (m_page.compare(body, 2, "->") == 0) {
            return body + 2;
        }
        for (auto dashes = m_page.find("--", body); dashes != std::string_view::npos;
             dashes = m_page.find("--", dashes + 1)) {
            std::size_t at = dashes + 2;
            while (at_or_nul(at) == '-') {
                ++at;
            }
            if (at_or_nul(at) == '>') {
                return at + 1;
            }
            if (at_or_nul(at) == '!' && at_or_nul(at + 1) == '>') {
                return at + 2;
            }
            dashes = at - 1;
        }
        return std::nullopt;
    }

    std::optional<std::size_t> after_bogus_comment(std::size_t from) const {
        const auto close = m_page.find('>', from);
        return close == std::string_view::npos ? std::nullopt : std::optional(close + 1);
    }

    // Whether "</name" at `at` ends an element: followed by white space, "/" or ">".
    bool is_end_tag_of(std::size_t at, std::string_view name) const {
        return m_page.compare(at, 2, "</") == 0 && starts_with_ignoring_case(at + 2, name) &&
               at + 2 + name.size() < m_page.size() &&
               (is_html_space(m_page[at + 2 + name.size()]) ||
                m_page[at + 2 + name.size()] == '/' || m_page[at + 2 + name.size()] == '>');
    }

    // The "<" of the end tag that closes an element whose content is text.
    std::optional<std::size_t> end_tag_of(std::string_view name, std::size_t from) const {
        for (auto at = m_page.find("</", from); at != std::string_view::npos;
             at = m_page.find("</", at + 1)) {
            if (is_end_tag_of(at, name)) {
                return at;
            }
        }
        return std::nullopt;
    }

    // A script's content ends at "</script", except inside "<!--" where a "<script" opens a
    // stretch that a "</script" only closes again, until "-->".
    std::optional<std::size_t> end_of_script(std::size_t from) const {
        enum class State { plain, escaped, double_escaped } state = State::plain;
        std::size_t at = from;
        // The next "-->" from `at`, sought again only once reading has passed it.
        std::size_t comment_end = 0;
        bool comment_end_known = false;
        while (true) {
            const auto open = m_page.find('<', at);
            if (state != State::plain) {
                if (!comment_end_known || comment_end < at) {
                    comment_end = m_page.find("-->", at);
                    comment_end_known = true;
                }
                if (comment_end != std::string_view::npos && comment_end < open) {
                    state = State::plain;
                    at = comment_end + 3;
                    continue;
                }
            }
            if (open == std::string_view::npos) {
                return std::nullopt;
            }
            if (is_end_tag_of(open, "script")) {
                if (state != State::double_escaped) {
                    return open;
                }
                state = State::escaped;
                at = open + 8;
                continue;
            }
            if (state == State::plain && m_page.compare(open, 4, "<!--") == 0) {
                state = State::escaped;
                // The dashes of "<!--" already count towards its end: "<!-->" ends it at once.
                at = open + 2;
                comment_end_known = false;
                continue;
            }
            if (state == State::escaped && starts_with_ignoring_case(open + 1, "script") &&
                open + 7 < m_page.size() &&
                (is_html_space(m_page[open + 7]) || m_page[open + 7] == '/' ||
                 m_page[open + 7] == '>')) {
                state = State::double_escaped;
                at = open + 7;
                continue;
            }
            at = open + 1;
        }
    }

    // The tag whose name starts at `name_start`, read by HTML's tokenizer rules; nothing when the
    // page ends inside it, which drops it and all that follows.
    std::optional<Tag> read_tag(std::size_t name_start) {
        // A tag ends only at a ">"; without one the rest of the page is this tag, dropped.
        if (m_page.find('>', name_start) == std::string_view::npos) {
            return std::nullopt;
        }
        Tag tag;
        std::size_t at = name_start;
        while (at < m_page.size() && !has_role(m_page[at], ends_name)) {
            ++at;
        }
        tag.name = m_page.substr(name_start, at - name_start);
        while (at < m_page.size()) {
            const char c = m_page[at];
            if (has_role(c, space)) {
                ++at;
                continue;
            }
            if (c == '>') {
                tag.after = at + 1;
                return tag;
            }
            if (c == '/') {
                ++at;
                continue;
            }
            if (at >= m_next_stop_check) {
                if (stop_requested()) {
                    m_stopped = true;
                    return std::nullopt;
                }
                m_next_stop_check = at + stop_interval;
            }
            // An attribute: its name (a first "=" belongs to it), then perhaps "=" and a value.
            const std::size_t attribute = at++;
            while (at < m_page.size() && !has_role(m_page[at], ends_attribute_name)) {
                ++at;
            }
            const auto name = m_page.substr(attribute, at - attribute);
            while (at < m_page.size() && has_role(m_page[at], space)) {
                ++at;
            }
            std::string_view value;
            if (at < m_page.size() && m_page[at] == '=') {
                ++at;
                while (at < m_page.size() && has_role(m_page[at], space)) {
                    ++at;
                }
                if (at >= m_page.size()) {
                    return std::nullopt;
                }
                if (m_page[at] == '"' || m_page[at] == '\'') {
                    const auto close = m_page.find(m_page[at], at + 1);
                    if (close == std::string_view::npos) {
                        return std::nullopt;
                    }
                    value = m_page.substr(at + 1, close - at - 1);
                    at = close + 1;
                } else {
                    const std::size_t start = at;
                    while (at < m_page.size() && !has_role(m_page[at], space) &&
                           m_page[at] != '>') {
                        ++at;
                    }
                    value = m_page.substr(start, at - start);
                }
            }
            keep_attribute(tag, name, value);
        }
        return std::nullopt;
    }

    std::string_view m_page;
    std::vector<std::string> m_loads;
    std::size_t m_templates = 0;
    bool m_based = false;
    std::optional<std::string> m_base_folder;
    std::size_t m_next_stop_check = 0;
    bool m_stopped = false;
};

}  // namespace

Result<std::vector<std::string>> page_local_loads(std::string_view page) {
    return PageReader(page).read();
}

}  // namespace kelvo
