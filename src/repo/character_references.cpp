#include "repo/character_references.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kelvo {

namespace {

// HTML's named references that stand for one ASCII character, each with its ";"; the workflow
// script holds the same list.
constexpr std::array<std::pair<std::string_view, char>, 45> ascii_names{{
    {"AMP", '&'},      {"DiacriticalGrave", '`'},
    {"GT", '>'},       {"Hat", '^'},
    {"LT", '<'},       {"NewLine", '\n'},
    {"QUOT", '"'},     {"Tab", '\t'},
    {"UnderBar", '_'}, {"VerticalLine", '|'},
    {"amp", '&'},      {"apos", '\''},
    {"ast", '*'},      {"bsol", '\\'},
    {"colon", ':'},    {"comma", ','},
    {"commat", '@'},   {"dollar", '$'},
    {"equals", '='},   {"excl", '!'},
    {"grave", '`'},    {"gt", '>'},
    {"lbrace", '{'},   {"lbrack", '['},
    {"lcub", '{'},     {"lowbar", '_'},
    {"lpar", '('},     {"lsqb", '['},
    {"lt", '<'},       {"midast", '*'},
    {"num", '#'},      {"percnt", '%'},
    {"period", '.'},   {"plus", '+'},
    {"quest", '?'},    {"quot", '"'},
    {"rbrace", '}'},   {"rbrack", ']'},
    {"rcub", '}'},     {"rpar", ')'},
    {"rsqb", ']'},     {"semi", ';'},
    {"sol", '/'},      {"verbar", '|'},
    {"vert", '|'},
}};

// Those HTML also reads without the ";".
constexpr std::array<std::string_view, 8> bare_names{"AMP", "GT", "LT", "QUOT",
                                                     "amp", "gt", "lt", "quot"};

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What HTML reads the code points 0x80 to 0x9F of a numeric reference as: Windows-1252's
// characters there; 0 where it keeps the number.
constexpr std::array<char32_t, 32> windows_1252{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t numeric_reference(std::uint32_t number) {
    if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (number >= 0x80 && number <= 0x9F && windows_1252[number - 0x80] != 0) {
        return windows_1252[number - 0x80];
    }
    return number;
}

// Reads the numeric reference after "&#" at `at`; false when no digit follows.
bool read_numeric(std::string_view raw, std::size_t& at, std::string& out) {
    const bool hex = at < raw.size() && (raw[at] == 'x' || raw[at] == 'X');
    std::size_t digits = hex ? at + 1 : at;
    const int base = hex ? 16 : 10;
    std::uint32_t number = 0;
    const std::size_t first = digits;
    for (; digits < raw.size(); ++digits) {
        const int digit = hex ? g_ascii_xdigit_value(raw[digits])
                              : (raw[digits] >= '0' && raw[digits] <= '9' ? raw[digits] - '0' : -1);
        if (digit < 0) {
            break;
        }
        // Past the last code point the value stays out of range, however long the digits run.
        number = std::min<std::uint32_t>(number * base + digit, 0x110000);
    }
    if (digits == first) {
        return false;
    }
    append_utf8(out, numeric_reference(number));
    at = digits < raw.size() && raw[digits] == ';' ? digits + 1 : digits;
    return true;
}

// Reads the named reference at `at` (after "&"), a run of letters and digits; false when it is
// none of those it knows, or one HTML leaves as written inside an attribute. Whether a name it
// does not know stands for something is left open in `value`.
bool read_named(std::string_view raw, std::size_t& at, AttributeValue& value) {
    std::size_t run = at;
    while (run < raw.size() && is_ascii_alphanumeric(raw[run])) {
        ++run;
    }
    const auto name = raw.substr(at, run - at);
    const char next = run < raw.size() ? raw[run] : '\0';
    const auto known =
        std::ranges::find(ascii_names, name, &std::pair<std::string_view, char>::first);
    if (known != ascii_names.end() &&
        (next == ';' || (next != '=' && std::ranges::find(bare_names, name) != bare_names.end()))) {
        value.text += known->second;
        at = next == ';' ? run + 1 : run;
        return true;
    }
    // Before "=" no name is read without its ";".
    if (next != '=') {
        value.unread_name = true;
    }
    return false;
}

}  // namespace

AttributeValue decode_attribute_value(std::string_view raw) {
    AttributeValue value;
    value.text.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const auto amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            value.text.append(raw.substr(at));
            break;
        }
        value.text.append(raw.substr(at, amp - at));
        at = amp + 1;
        if (at < raw.size() && raw[at] == '#') {
            std::size_t after = at + 1;
            if (read_numeric(raw, after, value.text)) {
                at = after;
                continue;
            }
        } else if (at < raw.size() && is_ascii_alphanumeric(raw[at])) {
            std::size_t after = at;
            if (read_named(raw, after, value)) {
                at = after;
                continue;
            }
        }
        value.text += '&';
    }
    return value;
}

}  // namespace kelvo
