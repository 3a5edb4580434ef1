#include "repo/page_loads.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "repo/character_references.h"
#include "repo/open_elements.h"
#include "repo/site_address.h"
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

// The attributes of a tag that decide its load and where its element goes: the first of each
// name, values as written.
struct Tag {
    std::string_view name;
    std::optional<std::string_view> src, href, xlink_href, rel, type, language, nomodule, disabled,
        encoding;
    bool font_attributes = false;  // color, face or size
    bool self_closing = false;
    std::size_t after = 0;  // just past its ">"
};

void keep_attribute(Tag& tag, std::string_view name, std::string_view value) {
    if (name.size() < 3 || name.size() > 10) {
        return;
    }
    const std::pair<std::string_view, std::optional<std::string_view>*> wanted[] = {
        {"src", &tag.src},           {"href", &tag.href},         {"xlink:href", &tag.xlink_href},
        {"rel", &tag.rel},           {"type", &tag.type},         {"language", &tag.language},
        {"nomodule", &tag.nomodule}, {"disabled", &tag.disabled}, {"encoding", &tag.encoding}};
    for (const auto& [key, slot] : wanted) {
        if (!*slot && equals_ignoring_ascii_case(name, key)) {
            *slot = value;
        }
    }
    for (const std::string_view key : {"color", "face", "size"}) {
        tag.font_attributes = tag.font_attributes || equals_ignoring_ascii_case(name, key);
    }
}

std::string decoded(std::string_view written) {
    return decode_attribute_value(written).text;
}

// Whether a browser runs the script a tag starts, and so fetches it. SVG's script element knows
// neither "language" nor "nomodule".
bool runs_script(const Tag& tag, Namespace ns) {
    std::string type = "text/javascript";
    if (tag.type) {
        const auto written = decoded(*tag.type);
        // Chromium takes "module" in any letter case, but with no space around it.
        if (equals_ignoring_ascii_case(written, "module")) {
            return true;
        }
        type = ascii_lower(trim_ascii_space(written));
        if (type.empty()) {
            type = "text/javascript";
        }
    } else if (ns == Namespace::html && tag.language && !tag.language->empty()) {
        type = "text/" + ascii_lower(decoded(*tag.language));
    }
    return std::ranges::find(javascript_types, type) != javascript_types.end() &&
           (ns != Namespace::html || !tag.nomodule);
}

// Whether a link element loads: a module preload, or a style sheet that is not disabled and whose
// type, if any, is CSS (its parameters aside, as Chromium reads it).
bool link_loads(const Tag& tag) {
    const std::string rel = ascii_lower(decoded(*tag.rel));
    bool style_sheet = false;
    std::size_t at = 0;
    while (at < rel.size()) {
        std::size_t end = at;
        while (end < rel.size() && !is_html_space(rel[end])) {
            ++end;
        }
        const std::string_view token = std::string_view(rel).substr(at, end - at);
        if (token == "modulepreload") {
            return true;
        }
        style_sheet = style_sheet || token == "stylesheet";
        at = end + 1;
    }
    if (!style_sheet || tag.disabled) {
        return false;
    }
    if (!tag.type) {
        return true;
    }
    const std::string type = decoded(*tag.type);
    const auto essence = trim_ascii_space(std::string_view(type).substr(0, type.find(';')));
    return essence.empty() || equals_ignoring_ascii_case(essence, "text/css");
}

// The base element's folder on the site, once read.
struct BaseFolder {
    std::string folder;
    std::vector<std::string> parts;
};

class PageReader {
public:
    PageReader(std::string_view page, const std::function<bool(const PageLoad&)>& visit)
        : m_page(page), m_visit(visit) {}

    Result<void> read() {
        std::size_t at = 0;
        while (at < m_page.size() && !m_done) {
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
        return {};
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
            // Inside SVG and MathML a CDATA section is text up to "]]>".
            if (m_open.foreign() && m_page.compare(open + 2, 7, "[CDATA[") == 0) {
                const auto close = m_page.find("]]>", open + 9);
                return close == std::string_view::npos ? std::nullopt : std::optional(close + 3);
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
                if (const auto address = m_open.end(tag->name); address && !m_open.inert()) {
                    note_address(*address);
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
        const bool inert = m_open.inert();
        // What an SVG script loads, should the tag be one.
        std::optional<std::string_view> script_address;
        if (!inert && equals_ignoring_ascii_case(tag.name, "script") &&
            runs_script(tag, Namespace::svg)) {
            script_address = tag.href ? tag.href : tag.xlink_href;
        }
        const std::string encoding = tag.encoding ? decoded(*tag.encoding) : "";
        const Namespace ns = m_open.start({.name = tag.name,
                                           .self_closing = tag.self_closing,
                                           .font_attributes = tag.font_attributes,
                                           .encoding = encoding,
                                           .script_address = script_address});
        if (ns != Namespace::html) {
            // An SVG script without content runs at once; what SVG and MathML hold is markup.
            if (ns == Namespace::svg && tag.self_closing && script_address) {
                note_address(*script_address);
            }
            return m_done ? std::nullopt : std::optional(tag.after);
        }
        if (!inert) {
            note_load(tag);
        }
        if (m_done) {
            return std::nullopt;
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
        if (equals_ignoring_ascii_case(tag.name, "script") && tag.src &&
            runs_script(tag, Namespace::html)) {
            note_address(*tag.src);
        } else if (equals_ignoring_ascii_case(tag.name, "link") && tag.href && tag.rel &&
                   link_loads(tag)) {
            note_address(*tag.href);
        } else if (equals_ignoring_ascii_case(tag.name, "base") && tag.href && !m_based) {
            // The first base element with an address decides; one on the site's own host makes
            // relative loads paths under its folder (Angular's base-href does this).
            m_based = true;
            if (const auto address = site_address(*tag.href); address && !address->relative) {
                std::string folder = std::move(address->path);
                folder.resize(folder.rfind('/') + 1);
                std::size_t none = 0;
                auto parts = path_parts(folder, none);
                m_base = BaseFolder{.folder = std::move(folder), .parts = std::move(parts)};
            }
        }
    }

    // Hands the load at `written` to the visitor; the base's folder is held once, whatever the
    // number of loads below it.
    void note_address(std::string_view written) {
        const auto address = site_address(written);
        if (!address || (address->relative && !m_base)) {
            return;
        }
        std::size_t base_depth = address->relative ? m_base->parts.size() : 0;
        const auto parts = path_parts(address->path, base_depth);
        const PageLoad load{
            .base_folder = address->relative ? std::string_view(m_base->folder) : "",
            .path = address->path,
            .base_parts = address->relative
                              ? std::span<const std::string>(m_base->parts).first(base_depth)
                              : std::span<const std::string>(),
            .parts = parts,
        };
        m_done = !m_visit(load);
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
                tag.self_closing = at_or_nul(at) == '>';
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
    const std::function<bool(const PageLoad&)>& m_visit;
    OpenElements m_open;
    bool m_based = false;
    std::optional<BaseFolder> m_base;
    bool m_done = false;
    std::size_t m_next_stop_check = 0;
    bool m_stopped = false;
};

}  // namespace

Result<void> for_each_page_load(std::string_view page,
                                const std::function<bool(const PageLoad&)>& visit) {
    return PageReader(page, visit).read();
}

}  // namespace kelvo
