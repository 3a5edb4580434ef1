#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo {

// The namespace HTML's tree builder puts an element in.
enum class Namespace : unsigned char { html, svg, math };

// What a start tag brings that decides where its element goes.
struct StartTag {
    std::string_view name;
    bool self_closing = false;
    // A color, face or size attribute: with one, "font" leaves SVG and MathML content.
    bool font_attributes = false;
    // MathML's annotation-xml holds HTML when its encoding says so.
    std::string_view encoding;
    // The address an SVG script element would load once its end tag comes.
    std::optional<std::string_view> script_address;
};

// The SVG and MathML elements open, kept as HTML's tree builder keeps them, to tell which
// namespace a tag's element is in and where that content ends; and the templates open, whose
// content is inert. HTML's own elements are not kept: outside SVG and MathML none matters, and
// inside, an HTML end tag's search for its element stops at the SVG or MathML element that holds
// it, which is kept. Each tag costs time in its name's length, whatever is open.
class OpenElements {
public:
    // The namespace of the element a start tag opens; the elements it closes are closed.
    Namespace start(const StartTag& tag);

    // Reads an end tag; the address of the SVG script it ends, which runs then, if any.
    std::optional<std::string_view> end(std::string_view name);

    // Inside a template, where nothing loads.
    [[nodiscard]] bool inert() const { return !m_templates.empty(); }

    // Whether the current element is an SVG or MathML one, where "<![CDATA[" starts text.
    [[nodiscard]] bool foreign() const { return m_stack.size() > html_depth(); }

private:
    struct Element {
        std::string key;  // the namespace's letter and the name in lower case
        Namespace ns;
        unsigned char roles;
        std::optional<std::string_view> script_address;
    };

    // How many of the open elements stand below the innermost template, which is HTML.
    std::size_t html_depth() const { return m_templates.empty() ? 0 : m_templates.back(); }
    bool takes_html_rules(std::string_view name) const;
    void push(std::string_view name, Namespace ns, unsigned char roles,
              std::optional<std::string_view> script_address = std::nullopt);
    void pop();
    void pop_to(std::size_t size);
    void pop_to_html();
    std::optional<std::size_t> last(Namespace ns, std::string_view name) const;

    std::vector<Element> m_stack;
    // Where the elements of each key are on the stack, the last one last.
    std::unordered_map<std::string, std::vector<std::size_t>> m_by_key;
    // Where the elements that hold HTML, and MathML's annotation-xml, are: an HTML end tag's
    // search for its element stops at them.
    std::vector<std::size_t> m_barriers;
    // For each template open, how many elements were open when it started.
    std::vector<std::size_t> m_templates;
};

}  // namespace kelvo
