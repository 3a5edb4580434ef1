#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// An attribute's value with the character references it can read turned into what they stand
// for.
struct AttributeValue {
    std::string text;
    // Whether it holds a named reference other than those standing for one ASCII character, left
    // as written: what a browser reads there depends on HTML's whole table of names, which neither
    // this program nor the workflow script carries.
    bool unread_name = false;
};

// An attribute's value as HTML reads it inside an attribute: numeric references ("&#233;",
// "&#xE9;") in UTF-8, and the named references that stand for one ASCII character ("&amp;",
// "&sol;"; "&amp", "&lt", "&gt" and "&quot" also without their ";" when neither a letter, a digit
// nor "=" follows). An "&" that starts no reference stays.
[[nodiscard]] AttributeValue decode_attribute_value(std::string_view raw);

}  // namespace kelvo
