/*
 * Checks that the JSON readers accept nesting up to json_nesting_limit and give no value one level
 * past it, or for text that is not JSON. A table of texts runs through parse_json, looking only at
 * whether a value came back. Separate tests compare the values read with nlohmann's own parse and
 * put parse_ordered_json to the same limit.
 */
#include "support/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

// With the default `inside` the innermost pair is empty, so the depth is exactly `levels`: 2 with
// square brackets gives [[]]. A space as `close` leaves every bracket open.
std::string nested(int levels, char open, char close, const std::string& inside = "") {
    return std::string(static_cast<std::size_t>(levels), open) + inside +
           std::string(static_cast<std::size_t>(levels), close);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool read;
};

TEST(ParseJson, RefusesNestingBeyondTheLimitAndEverythingThatIsNotJson) {
    // Built by hand because each level needs a key before the next brace, which nested() cannot
    // put there.
    const std::string object_chain = [] {
        std::string text;
        for (int i = 0; i < json_nesting_limit + 1; ++i) {
            text += "{\"a\":";
        }
        text += "1";
        return text + std::string(json_nesting_limit + 1, '}');
    }();
    const ParseCase cases[] = {
        {"arrays at the limit", nested(json_nesting_limit, '[', ']'), true},
        {"arrays one past the limit", nested(json_nesting_limit + 1, '[', ']'), false},
        {"objects one past the limit", object_chain, false},
        {"a hostile error answer",
         "{\"error\":" + nested(100'000, '[', ']') + ",\"access_token\":\"t\"}", false},
        {"brackets inside a string do not count", "{\"a\":\"" + nested(10'000, '[', ']') + "\"}",
         true},
        {"nor after an escaped quote", "[\"\\\"" + nested(300, '{', '}') + "\"]", true},
        // The string ends at the quote after an escaped backslash; what follows counts.
        {"but after an escaped backslash they do",
         "[\"\\\\\"," + nested(json_nesting_limit, '[', ']') + "]", false},
        {"a long flat array",
         "[" +
             [] {
                 // Opens 200,001 brackets in all but is never more than three deep, so a count
                 // that failed to go down at each close would refuse it. The final 0 follows the
                 // last comma.
                 std::string items;
                 for (int i = 0; i < 100'000; ++i) {
                     items += "{\"a\":[1],\"b\":\"]\"},";
                 }
                 return items;
             }() +
             "0]",
         true},
        {"unclosed", nested(100'000, '[', ' '), false},
        {"not JSON", "<html>", false},
        {"empty", "", false},
        {"a scalar", "7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_json(c.text).has_value(), c.read);
    }
}

TEST(ParseJson, ReadsValuesAsTheLibraryDoes) {
    const std::string text = R"({"b":[1,2,{"c":null}],"a":"x\u00e9","d":1.5,"e":-3})";
    EXPECT_EQ(parse_json(text), nlohmann::json::parse(text));
    EXPECT_EQ(parse_ordered_json(text), nlohmann::ordered_json::parse(text));
    // The text puts "b" before "a"; a reader that sorted its keys would begin with "a".
    EXPECT_EQ(parse_ordered_json(text)->begin().key(), "b");
}

TEST(ParseOrderedJson, HasTheSameBound) {
    EXPECT_TRUE(parse_ordered_json(nested(json_nesting_limit, '[', ']')));
    EXPECT_FALSE(parse_ordered_json(nested(json_nesting_limit + 1, '[', ']')));
    EXPECT_FALSE(parse_ordered_json(nested(200'000, '[', ']')));
}

}  // namespace
}  // namespace kelvo
