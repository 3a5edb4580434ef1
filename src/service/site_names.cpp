#include "service/site_names.h"

#include <fmt/format.h>

#include "support/text.h"

namespace kelvo {

namespace {

std::string_view trim_dashes(std::string_view text) {
    while (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '-') {
        text.remove_suffix(1);
    }
    return text;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string site_slug(std::string_view repo_name) {
    // Full Unicode lower-casing first: "İ" becomes "i" and a combining dot, which turns into a
    // dash.
    const std::string lower = unicode_lower(repo_name);

    // Byte by byte: every byte of a character beyond ASCII is 0x80 or above, so such a character
    // gives one dash however many bytes it takes, as any other character that is kept out.
    std::string built;
    for (const char c : lower) {
        if (is_ascii_alnum(c)) {
            built.push_back(c);
        } else if (built.empty() || built.back() != '-') {
            built.push_back('-');
        }
    }
    std::string_view slug = trim_dashes(built);
    if (slug.size() > 34) {
        slug = trim_dashes(slug.substr(0, 34));
    }
    if (slug.size() >= 3) {
        return std::string(slug);
    }
    std::string prefixed = fmt::format("site-{}", slug);
    while (!prefixed.empty() && prefixed.back() == '-') {
        prefixed.pop_back();
    }
    return prefixed;
}

bool is_site_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 37 || name.front() == '-' || name.back() == '-') {
        return false;
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        const bool dash = c == '-';
        if (!dash && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
        if (dash && name[at - 1] == '-') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> candidate_site_names(const std::optional<std::string>& stored_name,
                                              std::string_view slug) {
    if (stored_name) {
        return {*stored_name};
    }
    std::vector<std::string> names{std::string(slug)};
    for (int number = 2; number <= 20; ++number) {
        names.push_back(fmt::format("{}-{}", slug, number));
    }
    return names;
}

}  // namespace kelvo
