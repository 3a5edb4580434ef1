#include "repo/character_references.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace kelvo {

namespace embedded {
extern const std::string_view character_references;
}  // namespace embedded

namespace {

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

struct NamedReferences {
    // By the name as it follows "&", with its ";" where it has one.
    std::unordered_map<std::string, std::string> text;
    // The longest name HTML also reads without a ";".
    std::size_t longest_bare = 0;
};

// The table is lines of "name=code points" entries, the code points in hexadecimal joined by
// ".", one line per first letter.
const NamedReferences& named_references() {
    static const NamedReferences table = [] {
        NamedReferences references;
        const auto lines = nlohmann::json::parse(embedded::character_references, nullptr, false);
        for (const auto& line : lines.is_array() ? lines : nlohmann::json::array()) {
            const std::string entries = line.is_string() ? line.get<std::string>() : "";
            std::size_t at = 0;
            while (at < entries.size()) {
                const auto end = std::min(entries.find(' ', at), entries.size());
                const std::string_view entry(entries.data() + at, end - at);
                at = end + 1;
                const auto equals = entry.find('=');
                if (equals == std::string_view::npos) {
                    continue;
                }
                std::string value;
                for (auto points = entry.substr(equals + 1); !points.empty();) {
                    std::uint32_t c = 0;
                    const auto [next, error] =
                        std::from_chars(points.data(), points.data() + points.size(), c, 16);
                    if (error != std::errc()) {
                        break;
                    }
                    append_utf8(value, c);
                    points.remove_prefix(static_cast<std::size_t>(next - points.data()));
                    if (points.starts_with('.')) {
                        points.remove_prefix(1);
                    }
                }
                const std::string name(entry.substr(0, equals));
                if (!name.ends_with(';')) {
                    references.longest_bare = std::max(references.longest_bare, name.size());
                }
                references.text.emplace(name, std::move(value));
            }
        }
        return references;
    }();
    return table;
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

// Reads the named reference at `at` (after "&"); false when it is none, or one HTML leaves
// as written inside an attribute.
bool read_named(std::string_view raw, std::size_t& at, std::string& out) {
    const auto& table = named_references();
    std::size_t run = at;
    while (run < raw.size() && is_ascii_alphanumeric(raw[run])) {
        ++run;
    }
    // The longest name that stands here: the whole run with its ";", else a bare one.
    if (run < raw.size() && raw[run] == ';') {
        const auto found = table.text.find(std::string(raw.substr(at, run + 1 - at)));
        if (found != table.text.end()) {
            out += found->second;
            at = run + 1;
            return true;
        }
    }
    for (std::size_t length = std::min(run - at, table.longest_bare); length > 0; --length) {
        const auto found = table.text.find(std::string(raw.substr(at, length)));
        if (found == table.text.end()) {
            continue;
        }
        const std::size_t end = at + length;
        if (end < raw.size() && (raw[end] == '=' || is_ascii_alphanumeric(raw[end]))) {
            return false;
        }
        out += found->second;
        at = end;
        return true;
    }
    return false;
}

}  // namespace

std::string decode_attribute_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const auto amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            break;
        }
        out.append(raw.substr(at, amp - at));
        at = amp + 1;
        if (at < raw.size() && raw[at] == '#') {
            std::size_t after = at + 1;
            if (read_numeric(raw, after, out)) {
                at = after;
                continue;
            }
        } else if (at < raw.size() && is_ascii_alphanumeric(raw[at])) {
            std::size_t after = at;
            if (read_named(raw, after, out)) {
                at = after;
                continue;
            }
        }
        out += '&';
    }
    return out;
}

}  // namespace kelvo
