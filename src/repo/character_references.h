#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// An attribute's value as HTML reads it: its character references ("&amp;", "&eacute;",
// "&#233;", "&#xE9;") turned into the characters they stand for, in UTF-8, by the rules a
// browser follows inside an attribute. A named reference without its ";" is left as written
// when a letter, a digit or "=" follows it; an "&" that starts no reference stays. The names
// are HTML's own table, which the workflow script that GitHub runs carries too.
[[nodiscard]] std::string decode_attribute_value(std::string_view raw);

}  // namespace kelvo
