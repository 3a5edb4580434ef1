#include "repo/open_elements.h"

#include <algorithm>
#include <initializer_list>

#include "support/text.h"

namespace kelvo {

namespace {

enum Role : unsigned char {
    html_integration = 1,  // holds HTML: SVG's foreignObject, desc and title
    text_integration = 2,  // holds HTML tags: MathML's mi, mo, mn, ms and mtext
    annotation_xml = 4,
    svg_script = 8,
};

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

// HTML start tags that end SVG and MathML content wherever they stand in it.
bool breaks_out(std::string_view name) {
    return is_one_of(
        name,
        {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
         "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
         "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
         "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
         "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
}

// The HTML elements a page holds SVG or MathML in. Those open outside that content are not kept,
// so an end tag of one of them that finds no element of its name inside is taken to close one
// outside, as it does when the page forgot its "</svg>".
bool closes_outside(std::string_view name) {
    return is_one_of(
        name,
        {"address",  "article",    "aside",   "b",      "big",   "blockquote", "button", "center",
         "code",     "dd",         "details", "dialog", "div",   "dl",         "dt",     "em",
         "fieldset", "figcaption", "figure",  "footer", "form",  "h1",         "h2",     "h3",
         "h4",       "h5",         "h6",      "header", "i",     "label",      "li",     "main",
         "nav",      "ol",         "p",       "pre",    "s",     "section",    "small",  "span",
         "strong",   "sub",        "summary", "sup",    "table", "td",         "th",     "tr",
         "u",        "ul"});
}

unsigned char foreign_roles(std::string_view name, Namespace ns, std::string_view encoding) {
    if (ns == Namespace::svg) {
        if (is_one_of(name, {"foreignobject", "desc", "title"})) {
            return html_integration;
        }
        return name == "script" ? svg_script : 0;
    }
    if (is_one_of(name, {"mi", "mo", "mn", "ms", "mtext"})) {
        return text_integration;
    }
    if (name == "annotation-xml") {
        const bool holds_html = equals_ignoring_ascii_case(encoding, "text/html") ||
                                equals_ignoring_ascii_case(encoding, "application/xhtml+xml");
        return annotation_xml | (holds_html ? html_integration : 0);
    }
    return 0;
}

std::string key_of(Namespace ns, std::string_view lower_name) {
    std::string key(1, ns == Namespace::svg ? 's' : 'm');
    key += lower_name;
    return key;
}

}  // namespace

// Whether a start tag goes by HTML's rules rather than those of the SVG or MathML around it.
bool OpenElements::takes_html_rules(std::string_view name) const {
    if (!foreign()) {
        return true;
    }
    const unsigned char roles = m_stack.back().roles;
    return (roles & html_integration) != 0 ||
           ((roles & text_integration) != 0 && name != "mglyph" && name != "malignmark") ||
           ((roles & annotation_xml) != 0 && name == "svg");
}

Namespace OpenElements::start(const StartTag& tag) {
    const std::string name = ascii_lower(tag.name);
    if (!takes_html_rules(name)) {
        if (!breaks_out(name) && !(name == "font" && tag.font_attributes)) {
            const Namespace ns = m_stack.back().ns;
            if (!tag.self_closing) {
                push(name, ns, foreign_roles(name, ns, tag.encoding), tag.script_address);
            }
            return ns;
        }
        pop_to_html();
    }
    if (name == "svg" || name == "math") {
        const Namespace ns = name == "svg" ? Namespace::svg : Namespace::math;
        if (!tag.self_closing) {
            push(name, ns, 0);
        }
        return ns;
    }
    if (name == "template") {
        m_templates.push_back(m_stack.size());
    }
    return Namespace::html;
}

std::optional<std::string_view> OpenElements::end(std::string_view written) {
    const std::string name = ascii_lower(written);
    if (foreign()) {
        if (name == "script" && (m_stack.back().roles & svg_script) != 0) {
            const auto address = m_stack.back().script_address;
            pop();
            return address;
        }
        if (name == "br" || name == "p") {
            pop_to_html();
            return std::nullopt;
        }
        // The nearest element of that name inside the innermost template.
        auto found = last(Namespace::svg, name);
        if (const auto math = last(Namespace::math, name); math && (!found || *math > *found)) {
            found = math;
        }
        if (found && *found >= html_depth()) {
            pop_to(*found);
            return std::nullopt;
        }
    }
    // By HTML's rules, which end a template whatever stands in it, and otherwise search no
    // further than a template or an element that holds HTML.
    if (name == "template" && !m_templates.empty()) {
        pop_to(m_templates.back());
        m_templates.pop_back();
    } else if (m_templates.empty() && m_barriers.empty() && closes_outside(name)) {
        pop_to(0);
    }
    return std::nullopt;
}

void OpenElements::push(std::string_view name, Namespace ns, unsigned char roles,
                        std::optional<std::string_view> script_address) {
    const std::size_t place = m_stack.size();
    m_stack.push_back({key_of(ns, name), ns, roles, script_address});
    m_by_key[m_stack.back().key].push_back(place);
    if ((roles & (html_integration | text_integration | annotation_xml)) != 0) {
        m_barriers.push_back(place);
    }
}

void OpenElements::pop() {
    const Element& element = m_stack.back();
    m_by_key[element.key].pop_back();
    if ((element.roles & (html_integration | text_integration | annotation_xml)) != 0) {
        m_barriers.pop_back();
    }
    m_stack.pop_back();
}

void OpenElements::pop_to(std::size_t size) {
    while (m_stack.size() > size) {
        pop();
    }
}

// Closes the SVG and MathML elements down to one that holds HTML, or the innermost template.
void OpenElements::pop_to_html() {
    while (foreign() && (m_stack.back().roles & (html_integration | text_integration)) == 0) {
        pop();
    }
}

std::optional<std::size_t> OpenElements::last(Namespace ns, std::string_view name) const {
    const auto found = m_by_key.find(key_of(ns, name));
    if (found == m_by_key.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.back();
}

}  // namespace kelvo
