/*
 * Checks the text helpers for UTF-8, white space, ASCII case, hashing and encoding against fixed
 * inputs and exact expected results. Most tests walk a table of cases and call one helper per row,
 * so a new edge case is usually just a new row. Longer texts are built in code where the position
 * or size of the input matters. The tests share nothing but the row type, so they can run in any
 * order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

using namespace std::string_literals;

struct TextCase {
    // A std::string keeps its length, so rows written with the s suffix carry NUL bytes through to
    // the helper.
    std::string input;
    std::string expected;
};

TEST(Utf8MakeValid, ReplacesEachMaximalInvalidSequence) {
    // A hex escape takes every hex digit after it, so literals are split where the next letter is
    // a to f. A cut-off but well-begun sequence gives one U+FFFD, while bytes that can't begin or
    // continue a valid sequence give one each: E2 82 becomes one, ED A0 80 three.
    const TextCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82"
         "A",
         "\uFFFD"
         "A"},                                             // cut-off sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"ends in \xF0\x9F\x98", "ends in \uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},
        {"nul\0inside"s, "nul\0inside"s},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_make_valid(c.input), c.expected) << c.input;
    }
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    // The count is in code points: 2 of the three-byte characters keeps 6 of 9 bytes. A count past
    // the end returns the whole text, and zero returns an empty one.
    const Case cases[] = {
        {"hello", 3, "hel"},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 1, "\xF0\x9F\x98\x80"},
        {"short", 400, "short"},
        {"anything", 0, ""},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_prefix(c.text, c.count), c.expected) << c.text << " " << c.count;
    }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"  word  ", "word"},
        {"\t\n\r\v\f inner  space \n", "inner  space"},
        {"\u3000\u00A0\u2003text\u2029\u0085", "text"},
        {"\u200Bkept\u200B", "\u200Bkept\u200B"},  // zero-width space is not white space
        {" \n\t ", ""},
        {"", ""},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.input), c.expected) << c.input;
    }
}

TEST(UnicodeWhiteSpace, IsTheWhiteSpaceProperty) {
    // The values sit at the edges of each run, such as 0x09 to 0x0D and 0x2000 to 0x200A; the
    // second list holds close neighbours such as 0x84 and 0x86 around 0x85.
    for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        // The cast prints the code point as a number, since a narrow stream does not accept
        // char32_t in C++20.
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c :
         {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(SplitUnicodeWhiteSpace, GivesTheRunsBetweenWhiteSpace) {
    // Neighbouring white space counts as one separator and the ends give no empty pieces, so blank
    // text yields an empty list. The expected views point at string literals, which outlive the
    // test.
    const struct {
        std::string text;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {"GET /callback?code=1 HTTP/1.1", {"GET", "/callback?code=1", "HTTP/1.1"}},
        {"  a\t\u3000b\u0085c  ", {"a", "b", "c"}},
        {"GET\u00A0/x\u2003HTTP/1.1", {"GET", "/x", "HTTP/1.1"}},
        {"caf\xC3\xA9 \u200Bz", {"caf\xC3\xA9", "\u200Bz"}},
        {" \n ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_unicode_white_space(c.text), c.pieces) << c.text;
    }
}

TEST(RemoveUnicodeWhiteSpace, LeavesNoWhiteSpaceAnywhere) {
    // Invalid input is repaired as well as stripped: the FF byte becomes U+FFFD while the space
    // after it goes.
    const TextCase cases[] = {
        {"QUJD\nREVG\r\nR0g=\n", "QUJDREVGR0g="},
        {"a\vb\u0085c\u00A0d\u2028e\u3000f\tg\fh", "abcdefgh"},
        {"\u200Bkept", "\u200Bkept"},
        {"bad\xFF byte", "bad\uFFFDbyte"},
        {"nul\0 x"s, "nul\0x"s},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove_unicode_white_space(c.input), c.expected) << c.input;
    }
}

TEST(AsciiCase, ComparesAndLowersOnlyAsciiLetters) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-TYPE", "content-type"));
    EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
    EXPECT_FALSE(equals_ignoring_ascii_case("abc ", "abc"));
    // The last bytes, 89 and A9, differ only in bit 0x20, so folding case by that bit without
    // checking for a letter would wrongly match them.
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é
    EXPECT_EQ(ascii_lower("AbC-Z09\xC3\x89"), "abc-z09\xC3\x89");
}

TEST(Sha256Hex, KnownDigests) {
    // The million bytes fill exactly 15625 blocks of 64, so the padding needs a block of its own.
    const TextCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The input is left out of the failure message because one row is a million characters
        // long.
        EXPECT_EQ(sha256_hex(c.input), c.expected);
    }
}

TEST(Base64Encode, StandardAlphabetWithPaddingAndNoLineBreaks) {
    // The rows cover one, two and three bytes in the last group, giving two, one and no padding
    // signs. FF FE FB splits into the values 63, 63, 59, 59, which reach the slash of the standard
    // alphabet.
    const TextCase cases[] = {
        {"", ""},          {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"},   {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFB", "//77"},
        {"\0\0"s, "AAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.input), c.expected);
    }
    // 300 bytes make 100 groups of three, so 400 characters without padding.
    const std::string long_text = base64_encode(std::string(300, 'x'));
    EXPECT_EQ(long_text.size(), 400u);
    EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

TEST(Utf8Validity, AcceptsTextAndRefusesBrokenSequences) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(
        is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and a long ASCII tail......"));
    EXPECT_FALSE(is_valid_utf8("abc\xff"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));                   // cut short
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));               // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));           // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));       // beyond U+10FFFF
    EXPECT_FALSE(is_valid_utf8("12345678901234\x80xyz"));  // in the fast path's reach
}

// The ASCII fast paths take 64 and 8 bytes at a time: a sequence anywhere in a long text, on or
// across their boundaries, is still checked.
TEST(Utf8Validity, SequencesAtEveryPlaceOfALongText) {
    for (std::size_t at = 0; at < 200; ++at) {
        std::string text(200, 'a');
        // At 199 only one letter is left to replace, so the text grows to 201 bytes and the later
        // cut-off sequence is ended by the end of the text.
        text.replace(at, 2, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(text)) << at;
        text[at] = '\xff';
        EXPECT_FALSE(is_valid_utf8(text)) << at;
        text.replace(at, 2, "\xE2\x82");  // cut short by the next letter
        EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
}

TEST(PercentEncode, KeepsOnlyTheUnreservedSet) {
    const TextCase cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"repo read:org workflow", "repo%20read%3Aorg%20workflow"},
        {"a+b&c=d?e#f%/", "a%2Bb%26c%3Dd%3Fe%23f%25%2F"},
        {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
        {"http://127.0.0.1:4567/callback", "http%3A%2F%2F127.0.0.1%3A4567%2Fcallback"},
        {"\xC3\xA9\n\x7F", "%C3%A9%0A%7F"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {"\0\xFF"s, "%00%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
    }
    // A text of megabytes is encoded whole, the byte at each megabyte included.
    std::string long_text((1 << 20) - 1, 'a');
    // The slash is the last byte of the first megabyte and the b opens the second, so an escape is
    // written right at the boundary.
    long_text += "/b ";
    long_text += std::string(1 << 20, 'c');
    const std::string encoded = percent_encode(long_text);
    // The slash and the space each grow from one byte to three, which adds four.
    EXPECT_EQ(encoded.size(), long_text.size() + 4);
    EXPECT_EQ(encoded.substr((1 << 20) - 2, 9), "a%2Fb%20c");
}

TEST(PathSegment, NothingInItCanReachAnotherPath) {
    // A dot is normally kept, but a segment that is exactly one or two dots has them encoded, as
    // it would otherwise mean the current or parent directory. Encoded slashes keep the longer row
    // a single segment.
    const TextCase cases[] = {
        {"my-site-2", "my-site-2"},
        {"x?y=1#z", "x%3Fy%3D1%23z"},
        {"../../../api/sites/victim", "..%2F..%2F..%2Fapi%2Fsites%2Fvictim"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"a b%", "a%20b%25"},
        {"caf\xC3\xA9", "caf%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_segment(c.input), c.expected) << c.input;
    }
    // Its segment would leave "//" in the path.
    EXPECT_EQ(path_segment(""), std::nullopt);
}

TEST(PercentEncode, OnlyTheGivenCharactersAndControls) {
    // Here the second argument names what to encode, so other printable ASCII and the bytes of é
    // pass unchanged, while control characters are encoded without being listed. Listing the
    // percent sign keeps a literal one distinct from an escape.
    const TextCase cases[] = {
        {"feature/x", "feature/x"},
        {"release#1 100%?", "release%231%20100%25%3F"},
        {"a&b=c+d", "a&b=c+d"},
        {"tab\there\x7F\x1F", "tab%09here%7F%1F"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"nul\0"s, "nul%00"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.input, "?# %"), c.expected) << c.input;
    }
    EXPECT_EQ(percent_encode("a&b=c+d", "?# %&=+"), "a%26b%3Dc%2Bd");
}

}  // namespace
}  // namespace kelvo
