#include "cloud/site_names.h"

#include <glib.h>

#include <memory>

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

// GLib lower-cases "I" and "İ" by the process's locale (GTK takes the user's at start-up), and
// a Turkish one gives a dotless "ı" that would become a dash. Both get their default mapping
// here, so GLib never sees them.
std::string locale_free_upper_to_lower(const std::string& valid) {
    std::string prepared;
    prepared.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        if (c >= 'A' && c <= 'Z') {
            prepared.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == '\xC4' && i + 1 < valid.size() && valid[i + 1] == '\xB0') {
            prepared += "i\xCC\x87";  // U+0130
            ++i;
        } else {
            prepared.push_back(c);
        }
    }
    return prepared;
}

bool is_ascii_alnum(gunichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string site_slug(std::string_view repo_name) {
    const std::string valid = locale_free_upper_to_lower(utf8_make_valid(repo_name));
    // Full Unicode lower-casing first: "İ" becomes "i" and a combining dot, which turns into a dash.
    std::unique_ptr<gchar, decltype(&g_free)> lower(
        g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);

    std::string built;
    for (const gchar* p = lower.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (is_ascii_alnum(c)) {
            built.push_back(static_cast<char>(c));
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
