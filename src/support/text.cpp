/*
 * Checks, repairs, walks and re-encodes byte strings, keeping no state between calls.
 * utf8_sequence_length decides what counts as one character: is_valid_utf8 and utf8_make_valid ask
 * it directly, while the prefix, trimming and white-space functions step through next_char, which
 * also yields the code point. unicode_lower repairs its text before GLib sees it. The percent,
 * hex, SHA-256 and base64 functions work on raw bytes, so malformed UTF-8 passes through them like
 * any other data.
 */
#include "support/text.h"

#include <glib.h>

#include <memory>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kelvo {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the valid sequence starting at `at`, or 0 with `bad` set to the length of the
// maximal invalid prefix, which becomes one replacement character (the WHATWG decoder's rule).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad) {
    // The lead byte is read without a check, so `at` must be below bytes.size(). The cast to
    // unsigned matters where char is signed: 0xC3 would otherwise compare as a negative number.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Bounds for the second byte only; some leads narrow them below, and later bytes use the full
    // 0x80 to 0xBF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;  // overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // beyond U+10FFFF
        }
    } else {
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF end here with `bad` still 1: stray continuation
        // bytes, leads that could only start overlong forms, and leads beyond the Unicode range.
        return 0;
    }
    // `bad` counts the bytes accepted before the failure, and the offending byte is left to be
    // read afresh. E2 82 41 fails at i = 2, so two bytes become one replacement and "A" survives.
    // ED A0 80 fails at i = 1, and the two bytes after it are then bad leads, giving three
    // replacements.
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            bad = i;
            return 0;
        }
        const std::uint8_t next = byte(at + i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            bad = i;
            return 0;
        }
    }
    return length;
}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
    // Nothing is validated here: `length` must be the non-zero answer of utf8_sequence_length for
    // the same place. For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which make U+20AC.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) |
                   (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// The one decoder of this file: the character at `at`, moving past it. An invalid sequence
// reads as U+FFFD and is passed over by the decoder's rule.
char32_t next_char(std::string_view text, std::size_t& at) {
    // `at` moves by at least one byte even on invalid input, which is what lets the callers' loops
    // finish. A caller that must tell a genuine U+FFFD from a malformed sequence has to compare
    // the bytes passed over.
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence_length(text, at, bad);
    if (length == 0) {
        at += bad;
        return 0xFFFD;
    }
    const char32_t c = decode_at(text, at, length);
    at += length;
    return c;
}

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

bool is_ascii64(const char* p) {
    // The caller guarantees 64 readable bytes. Copying them avoids any alignment demand on `p`,
    // and OR-ing everything together keeps a top bit that was set in any byte, so a single test
    // covers them all.
    Bytes16 v[4];
    std::memcpy(v, p, sizeof v);
    const Bytes16 any = v[0] | v[1] | v[2] | v[3];
    std::uint64_t halves[2];
    std::memcpy(halves, &any, sizeof halves);
    return ((halves[0] | halves[1]) & 0x8080808080808080ULL) == 0;
}

char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Plain ASCII is the common case: sixty-four bytes at a time through the compiler's
        // portable vectors, then eight.
        while (bytes.size() - at >= 64 && is_ascii64(bytes.data() + at)) {
            at += 64;
        }
        // Stops at fewer than eight bytes left or at a word holding a non-ASCII byte. The code
        // below then checks one character, and the outer loop tries the fast paths again from
        // there.
        while (bytes.size() - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            at += 8;
        }
        if (at >= bytes.size()) {
            break;
        }
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence_length(bytes, at, bad);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string utf8_make_valid(std::string_view bytes) {
    std::string out;
    // Only a first guess: each replacement takes three bytes, so the three bytes of "a", FF, "b"
    // grow to five.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence_length(bytes, at, bad);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(replacement_character);
            at += bad;
        }
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    // `count` is in characters, not bytes, and a malformed sequence counts as one. Its bytes are
    // copied unrepaired, so the result is valid only if the text was.
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
        (void)next_char(text, at);
    }
    return std::string(text.substr(0, at));
}

bool is_unicode_white_space(char32_t c) {
    // U+FFFD is not in this set, so malformed bytes count as content when trimming or splitting.
    // Neither is the zero-width space U+200B.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view text) {
    // These starting values mean "nothing found": empty or all-white text leaves start at or above
    // end and gives an empty string. For "  a b " start settles at 2 and end at 5, so the inner
    // space stays.
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = at;
        if (!is_unicode_white_space(next_char(text, at))) {
            start = std::min(start, begin);
            end = at;
        }
    }
    return start < end ? std::string(text.substr(start, end - start)) : std::string();
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    // The pieces are views into `text`, which must outlive them. Runs of white space give no empty
    // pieces: in " a  b" the second of the two spaces begins where `start` already is, so nothing
    // is pushed.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = at;
        if (is_unicode_white_space(next_char(text, at))) {
            if (begin > start) {
                pieces.push_back(text.substr(start, begin - start));
            }
            start = at;
        }
    }
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

std::string remove_unicode_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t begin = at;
        const char32_t c = next_char(text, at);
        // next_char answers U+FFFD both for a real one and for malformed bytes. Only the malformed
        // kind differs from the replacement's own bytes, and copying it would leave the output
        // invalid.
        if (c == 0xFFFD && text.substr(begin, at - begin) != replacement_character) {
            out += replacement_character;
        } else if (!is_unicode_white_space(c)) {
            out.append(text.substr(begin, at - begin));
        }
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so differing sizes settle it. Non-ASCII bytes
    // must match exactly: "É" and "é" are unequal.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) {
            return false;
        }
    }
    return true;
}

std::string unicode_lower(std::string_view text) {
    // Nearly every name is ASCII, whose lower case is the same by both rules.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return ascii_lower(text);
    }
    // g_utf8_strdown needs valid UTF-8. Validity also makes the byte test below sound, since C4
    // can then only be a lead byte.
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
    // The last piece is added even when empty, so a trailing NUL is kept. For "É", NUL, "b" the
    // lengths are 2 and 1, and the NUL goes back between the two results.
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

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower_char(c);
    }
    return out;
}

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char byte) {
    out += '%';
    out += upper_hex[byte >> 4];
    out += upper_hex[byte & 0x0F];
}

bool unreserved(unsigned char byte) {
    // The unreserved set of RFC 3986, spelled out as ranges so that the locale has no say in it.
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift in append_escaped gives an index from 0 to 15. "é" is
        // encoded byte by byte as "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out += c;
        } else {
            append_escaped(out, byte);
        }
    }
    return out;
}

std::optional<std::string> path_segment(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // percent_encode leaves dots alone, so a name that is only "." or ".." is written out here:
    // ".." gives "%2E%2E", while "a.b" stays as it is.
    if (text == "." || text == "..") {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += "%2E";
        }
        return out;
    }
    return percent_encode(text);
}

std::string percent_encode(std::string_view text, std::string_view special) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A "%" is escaped only when `special` lists it, so existing escapes otherwise pass
        // unchanged, as do bytes from 0x80 up. With a space as `special`, "a b/c" gives "a%20b/c".
        if (special.find(c) != std::string_view::npos || byte < 0x20 || byte == 0x7F) {
            append_escaped(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

void append_lower_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        // Appends to what `out` already holds, with two digits for each byte, so 0x0A keeps its
        // leading zero.
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out;
    append_lower_hex(out, std::span(digest.data(), length));
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Every started group of three bytes takes four characters, padding included: four bytes give
    // (4 + 2) / 3 = 2 groups, so 8 characters. Empty input gives 0 and skips the loop.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; split longer inputs on a multiple of three bytes.
    constexpr std::size_t chunk = 3 * (1 << 28);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t length = std::min(chunk, bytes.size() - at);
        // Only the last chunk can end in padding, because the others are multiples of three. The
        // call also writes a NUL after its output and leaves it out of the returned count: the
        // next chunk overwrites it, and the last one lands on the string's own terminator.
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out.data() + written),
            reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(length)));
    }
    out.resize(written);
    return out;
}

}  // namespace kelvo
