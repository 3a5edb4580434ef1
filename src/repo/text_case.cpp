#include "repo/text_case.h"

#include <glib.h>

#include <memory>

#include "support/text.h"

namespace kelvo {

std::string unicode_lower(std::string_view text) {
    const std::string valid = utf8_make_valid(text);
    // The only letters whose lower case GLib takes from the locale are "I" and "İ" (Turkish,
    // Azerbaijani) and "I" and "J" before an accent (Lithuanian); they get their default
    // mapping here, so GLib never sees them.
    std::string prepared;
    prepared.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        if (c >= 'A' && c <= 'Z') {
            prepared.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == '\xC4' && i + 1 < valid.size() && valid[i + 1] == '\xB0') {
            prepared += "i\xCC\x87";  // U+0130 becomes "i" and a combining dot above
            ++i;
        } else {
            prepared.push_back(c);
        }
    }
    // g_utf8_strdown stops at a NUL byte, so each piece between them is lower-cased alone.
    std::string lower;
    lower.reserve(prepared.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = prepared.find('\0', start);
        const std::size_t length = (end == std::string::npos ? prepared.size() : end) - start;
        std::unique_ptr<gchar, decltype(&g_free)> piece(
            g_utf8_strdown(prepared.data() + start, static_cast<gssize>(length)), &g_free);
        lower += piece.get();
        if (end == std::string::npos) {
            return lower;
        }
        lower.push_back('\0');
        start = end + 1;
    }
}

}  // namespace kelvo
