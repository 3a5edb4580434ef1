/*
 * Checks the text steps of signing in to GitHub: finding the device code in a line, reading
 * callback parameters, encoding bytes, and building the authorize address and the page shown at
 * the end. Most inputs stand beside their expected output in tables or literals, and no test
 * relies on another.
 */
#include <gtest/gtest.h>

#include "result_printer.h"

#include "github/browser_sign_in.h"
#include "github/callback_server.h"
#include "github/device_sign_in.h"

namespace kelvo::test {
namespace {

struct CodeCase {
    std::string line;
    std::optional<std::string> code;
};

TEST(FindDeviceCodeTest, Cases) {
    // A code is two groups of four ASCII letters or digits around one hyphen, returned in upper
    // case; letters alone, as in "ABCD-EFGH", are not enough. A further ASCII letter, digit or
    // hyphen at either end rules it out, while "Ω" or ":" counts as a border. The first match
    // wins.
    const CodeCase cases[] = {
        {"! First copy your one-time code: ABCD-1234", "ABCD-1234"},
        {"your code is abcd-12ef now", "ABCD-12EF"},
        {"code:WXYZ-0123.", "WXYZ-0123"},
        {"1234-5678", "1234-5678"},
        {"read-only ABCD-EFGH", std::nullopt},
        {"ABCD-12345", std::nullopt},
        {"AB-CD-1234", std::nullopt},
        {"ABCD--1234", std::nullopt},
        {"-ABCD-1234", std::nullopt},
        {"ABC-1234", std::nullopt},
        {"ABCÉ-1234", std::nullopt},
        {"код ЖЖЖЖ-1234 then ab12-cdef", "AB12-CDEF"},
        {"ΩABCD-1234Ω", "ABCD-1234"},
        {"first A1B2-C3D4 then ZZZZ-9999", "A1B2-C3D4"},
        {"", std::nullopt},
        {"Press Enter to open github.com in your browser...", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_device_code(c.line), c.code) << c.line;
    }
}

TEST(SignInFailedTest, JoinsLinesWithoutATrailingLineFeed) {
    // The empty middle line survives as two line feeds in a row. An empty list gives an empty
    // detail, not an absent one.
    EXPECT_EQ(sign_in_failed({"one", "", "three"}),
              make_problem("github-sign-in-failed", "one\n\nthree"));
    EXPECT_EQ(sign_in_failed({}), make_problem("github-sign-in-failed", ""));
}

struct ParamCase {
    std::string query;
    std::string key;
    std::optional<std::string> value;
};

TEST(QueryParamTest, Cases) {
    // Keys are compared undecoded, so "st%61te" is not "state". In values "+" becomes a space and
    // whole escapes are decoded, while broken ones stay: "x+y%41%4" gives "x yA%4". Bytes that are
    // not UTF-8 become U+FFFD. A key without "=" is passed over, but "state=" gives empty text.
    const ParamCase cases[] = {
        {"code=abc&state=xyz", "state", "xyz"},
        {"code=abc&state=xyz", "code", "abc"},
        {"a+b=1&code=x+y%41%4", "code", "x yA%4"},
        {"code=%zz%4g%", "code", "%zz%4g%"},
        {"code=%e2%82%ac%E2%82%AC", "code", "€€"},
        {"code=%ff", "code", "\xEF\xBF\xBD"},
        {"st%61te=x", "state", std::nullopt},
        {"state=first&state=second", "state", "first"},
        {"state&state=later", "state", "later"},
        {"state=", "state", ""},
        {"state=a=b", "state", "a=b"},
        {"", "state", std::nullopt},
        {"&&state=x&", "state", "x"},
        {"State=x", "state", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query << " / " << c.key;
    }
}

TEST(Base64UrlTest, UrlAlphabetWithoutPadding) {
    EXPECT_EQ(base64url(""), "");
    EXPECT_EQ(base64url("f"), "Zg");
    EXPECT_EQ(base64url("fo"), "Zm8");
    EXPECT_EQ(base64url("foo"), "Zm9v");
    // These three bytes split into the six-bit values 62, 63, 62, 63, which the URL alphabet
    // writes as "-" and "_".
    EXPECT_EQ(base64url("\xfb\xff\xbf"), "-_-_");
    // Without padding the length is the bit count divided by six, rounded up: 128 bits need 22
    // characters, 256 bits need 43.
    EXPECT_EQ(base64url(std::string(16, '\0')).size(), 22u);
    EXPECT_EQ(base64url(std::string(32, '\0')).size(), 43u);
}

TEST(RandomBytesTest, GivesTheCountAskedFor) {
    auto first = random_bytes(32);
    auto second = random_bytes(32);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->size(), 32u);
    // Two equal draws of 32 random bytes are too unlikely to disturb this check.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(random_bytes(0), Result<std::string>(""));
}

// The redirect address is encoded in full, slashes included, unlike what query_part does. The
// state and challenge pass unchanged, since "-" and "_" need no encoding.
TEST(AuthorizeUrlTest, EncodesTheValuesThatNeedIt) {
    Settings settings;
    settings.github_web = "https://github.com";
    EXPECT_EQ(
        authorize_url(settings, "Iv1.abc", "http://127.0.0.1:4567/callback", "STATE_-x", "CHAL-_y"),
        "https://github.com/login/oauth/authorize?client_id=Iv1.abc"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Fcallback"
        "&scope=repo%20read%3Aorg%20workflow&state=STATE_-x&code_challenge=CHAL-_y"
        "&code_challenge_method=S256");
}

TEST(CallbackPageTest, Bytes) {
    const std::string style =
        "<style>body{margin:0;min-height:100vh;display:grid;place-items:center;"
        "font:16px/1.55 -apple-system,system-ui,sans-serif;background:#ecebe8;color:#111}"
        "@media (prefers-color-scheme:dark){body{background:#0b0b0b;color:#f2f1ee}"
        "main{background:#161616!important;border-color:#f2f1ee!important}}"
        "main{width:min(440px,92vw);padding:28px;border:3px solid #111;background:#fff}"
        "h1{font-size:26px;line-height:1.15;margin:0 0 8px}p{margin:0;opacity:.75}</style>";
    // Only the heading depends on the outcome, so both pages are compared byte for byte against
    // one frame.
    auto page = [&](const std::string& heading) {
        return "<!doctype html><html lang=\"uk\"><head><meta "
               "charset=\"utf-8\"><title>Kelvopost</title>" +
               style + "</head><body><main><h1>" + heading +
               "</h1><p>Повернись у Kelvopost: вкладку можна закрити. · Go back to Kelvopost; you "
               "can "
               "close this tab.</p></main></body></html>";
    };
    EXPECT_EQ(callback_page(true), page("Ти ввійшла в GitHub · You're signed in to GitHub"));
    EXPECT_EQ(callback_page(false),
              page("Вхід у GitHub не завершився · Signing in to GitHub didn't finish"));
    EXPECT_EQ(cancelled_detail(), "cancelled");
}

}  // namespace
}  // namespace kelvo::test
