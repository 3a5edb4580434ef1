/*
 * Turns an address as written in a page into a path within the site, and such a path into its
 * names. site_address decodes character references, cleans the text, gives nothing for addresses
 * with a scheme or host or without a path, and cuts off the query and fragment. Percent escapes
 * stay in its result; path_parts undoes them and resolves "." and "..".
 */
#include "repo/site_address.h"

#include <glib.h>

#include <algorithm>

#include "repo/character_references.h"

namespace kelvo {

namespace {

// An address may be most of a page: it is copied once, and a byte at a time only where a tab, a
// line break or a "\\" stands.
std::string cleaned_address(std::string_view written) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and be trimmed
    // as if they were blanks.
    while (!written.empty() && static_cast<unsigned char>(written.front()) <= 0x20) {
        written.remove_prefix(1);
    }
    while (!written.empty() && static_cast<unsigned char>(written.back()) <= 0x20) {
        written.remove_suffix(1);
    }
    std::string address;
    address.reserve(written.size());
    while (!written.empty()) {
        // Tabs and line breaks are dropped and "\\" becomes "/": "a\tb\\c" gives "ab/c".
        const auto special = std::min(written.find_first_of("\t\n\r\\"), written.size());
        address.append(written.substr(0, special));
        if (special < written.size() && written[special] == '\\') {
            address += '/';
        }
        written.remove_prefix(std::min(special + 1, written.size()));
    }
    return address;
}

// A letter, then letters, digits, "+", "-" or "." up to a colon. "mailto:x" has a scheme; "a/b:c"
// has none, as the "/" comes first.
bool has_scheme(std::string_view address) {
    if (address.empty() || !g_ascii_isalpha(address.front())) {
        return false;
    }
    for (const char c : address.substr(1)) {
        if (c == ':') {
            return true;
        }
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

// One pass only: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41". A "%" without two
// hex digits after it is kept as it is.
std::string without_escapes(std::string_view path) {
    std::string unescaped;
    unescaped.reserve(path.size());
    while (!path.empty()) {
        const auto escape = std::min(path.find('%'), path.size());
        unescaped.append(path.substr(0, escape));
        path.remove_prefix(escape);
        if (path.size() >= 3 && g_ascii_xdigit_value(path[1]) >= 0 &&
            g_ascii_xdigit_value(path[2]) >= 0) {
            unescaped += static_cast<char>(g_ascii_xdigit_value(path[1]) * 16 +
                                           g_ascii_xdigit_value(path[2]));
            path.remove_prefix(3);
        } else if (!path.empty()) {
            unescaped += '%';
            path.remove_prefix(1);
        }
    }
    return unescaped;
}

}  // namespace

std::optional<SiteAddress> site_address(std::string_view written) {
    // Most addresses hold no reference, and one may be most of a page: it is decoded only when
    // it has to be.
    AttributeValue decoded;
    // Decoding comes before cleaning, since a reference may stand for a tab, a "\\" or a colon
    // that the later steps must see.
    if (written.find('&') != std::string_view::npos) {
        decoded = decode_attribute_value(written);
        if (decoded.unread_name) {
            return std::nullopt;
        }
        written = decoded.text;
    }
    std::string address = cleaned_address(written);
    // Tested on the cleaned text, where "\\\\host" already reads "//host" and a tab no longer
    // splits a scheme.
    if (address.empty() || has_scheme(address) || address.starts_with("//") ||
        address.starts_with('?') || address.starts_with('#')) {
        return std::nullopt;
    }
    std::string path = std::move(address);
    path.resize(std::min(path.find_first_of("?#"), path.size()));
    const bool relative = !path.starts_with('/');
    return SiteAddress{.path = std::move(path), .relative = relative};
}

// `base_depth` is how many folders ".." may still climb once `parts` is empty, and is lowered in
// place. From 2, "../../a/../b" leaves 0 and the one part "b"; a further ".." at 0 is dropped.
std::vector<std::string> path_parts(std::string_view path, std::size_t& base_depth) {
    std::string unescaped;
    if (path.find('%') != std::string_view::npos) {
        // Done before splitting, so "%2e%2e" counts as ".." and "%2F" separates parts.
        unescaped = without_escapes(path);
        path = unescaped;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `start` may equal the size, as after a final "/"; that gives one empty part, which is
    // skipped, and then the loop ends.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            } else if (base_depth > 0) {
                --base_depth;
            }
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace kelvo
