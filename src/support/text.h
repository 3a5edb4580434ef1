#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Invalid UTF-8 sequences replaced by U+FFFD.
[[nodiscard]] std::string utf8_make_valid(std::string_view bytes);

// Whether the bytes are valid UTF-8 (NUL included, as any other ASCII character).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text (the whole text when shorter).
[[nodiscard]] std::string utf8_prefix(std::string_view text, std::size_t count);

// The Unicode White_Space property (GLib's g_unichar_isspace leaves out VT and NEL).
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// Unicode white space removed at both ends of valid UTF-8 text.
[[nodiscard]] std::string trim_unicode(std::string_view text);

// The runs of valid UTF-8 text between Unicode white space; none is empty.
[[nodiscard]] std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Every Unicode white-space character removed, line breaks included; invalid UTF-8 replaced.
[[nodiscard]] std::string remove_unicode_white_space(std::string_view text);

// Full Unicode lower-casing that does not depend on the process's locale (GTK takes the user's
// at start-up, and a Turkish one would turn "I" into a dotless "ı"). Invalid UTF-8 is replaced
// first; NUL bytes are kept.
[[nodiscard]] std::string unicode_lower(std::string_view text);

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Every byte outside ASCII letters, digits and "-._~" as "%" and two upper-case hexadecimal
// digits: a query value or a form field.
[[nodiscard]] std::string percent_encode(std::string_view text);

// A value as one segment of an address's path: percent_encode, and a segment of one or two dots
// as "%2E" each, which no reader takes as a step up or a stay. Nothing for an empty value: its
// segment would leave "//" in the path, which servers read as another address or refuse, so the
// caller refuses the request instead.
[[nodiscard]] std::optional<std::string> path_segment(std::string_view text);

// The same rule for only the characters in `special`, the control characters and DEL; every
// other byte, non-ASCII ones included, stays as it is, so the text stays readable.
[[nodiscard]] std::string percent_encode(std::string_view text, std::string_view special);

// Two lower-case hexadecimal digits for each byte, appended to `out`.
void append_lower_hex(std::string& out, std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Standard alphabet with padding, no line breaks.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace kelvo
