/*
 * Checks how free text becomes a site name and how a site's password is made or kept. A slug is
 * made from the repository's name, candidates are numbered from the slug, and the name check must
 * accept each candidate, so the length limits of the three depend on one another. Passwords are
 * checked twice: random ones by their shape, and those from given bytes by their exact text.
 */
#include "service/site_names.h"
#include "service/site_password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "fakes/turkish_locale.h"

namespace kelvo {
namespace {

TEST(SiteSlug, Examples) {
    // Forty letters are cut to 34, which leaves room for "-20" within the 37 characters that a
    // site name may have.
    const std::string forty(40, 'Q');
    // With " x" added the slug would be 33 letters, a dash and an x. The cut at 34 leaves the dash
    // at the end, and it is dropped too, so 33 remain.
    const std::string thirty_three(33, 'b');
    // Each run of other characters becomes one dash, and dashes at the ends go. What is then
    // shorter than three characters gets "site-" in front, so "-x-" becomes "x" and then "site-x";
    // if nothing is left, the name is "site".
    const struct {
        std::string name;
        std::string slug;
    } cases[] = {
        {"My Site!", "my-site"},
        {"A", "site-a"},
        {"ab", "site-ab"},
        {"abc", "abc"},
        {"---", "site"},
        {"", "site"},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82", "site"},  // привіт
        {"\xC3\x9C"
         "ber Caf\xC3\xA9",
         "ber-caf"},  // Über Café
        {forty, std::string(34, 'q')},
        {thirty_three + " x", thirty_three},
        {"\xC4\xB0stanbul", "i-stanbul"},  // İ lower-cases to i and a combining dot
        {"a--b__c", "a-b-c"},
        {"-x-", "site-x"},
        {"Hello.World-2", "hello-world-2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(site_slug(c.name), c.slug) << c.name;
    }
}

// The user's locale must not change a site's name: a Turkish one lower-cases "I" to a dotless "ı".
TEST(SiteSlug, SameUnderATurkishLocale) {
    test::TurkishLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "the machine cannot make the tr_TR.UTF-8 locale";
    }
    EXPECT_EQ(site_slug("IDEAS"), "ideas");
    EXPECT_EQ(site_slug("My Wiki"), "my-wiki");
    EXPECT_EQ(site_slug("\xC4\xB0stanbul"), "i-stanbul");
}

TEST(SiteSlug, InvalidUtf8DoesNotBreakIt) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, "c" and
    // "d" would belong to the escape.
    EXPECT_EQ(site_slug("ab\xff"
                        "cd"),
              "ab-cd");
}

// The whole name is walked: a NUL byte is one more character that becomes a dash, not its end.
TEST(SiteSlug, ANulByteEndsNothing) {
    // The length is given because a view made from the bare literal would end at the NUL.
    EXPECT_EQ(site_slug(std::string_view("ab\0cd", 5)), "ab-cd");
}

TEST(CandidateNames, StoredNameAloneOrTwentyFromTheSlug) {
    // A stored name is the only candidate; the slug is not used beside it.
    EXPECT_EQ(candidate_site_names(std::string("kept"), "slug"), std::vector<std::string>{"kept"});
    auto names = candidate_site_names(std::nullopt, "slug");
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names[0], "slug");
    EXPECT_EQ(names[1], "slug-2");
    // The plain slug is the first of the twenty and the numbers start at 2, so the last is 20 and
    // not 19.
    EXPECT_EQ(names[19], "slug-20");
}

TEST(IsSiteName, EveryNameMadeHereAndNoOther) {
    for (const char* repo : {"My Site!", "A", "---", "\xD0\xBF\xD1\x80\xD0\xB8", "a--b__c",
                             "Hello.World-2", "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"}) {
        for (const auto& name : candidate_site_names(std::nullopt, site_slug(repo))) {
            EXPECT_TRUE(is_site_name(name)) << name;
        }
    }
    // Near misses stand beside hostile text: "ab" is one character too short, 38 letters are one
    // too many, and "abc\n" shows that a line break at the end is not overlooked.
    const std::vector<std::string> others = {"x?y=1#z",
                                             "../../../api/sites/victim",
                                             "..",
                                             "",
                                             "ab",
                                             "-abc",
                                             "abc-",
                                             "a--bc",
                                             "Abc",
                                             "ab_c",
                                             "ab.c",
                                             "ab c",
                                             "abc\n",
                                             "${{ github.token }}",
                                             "\xC3\xBC"
                                             "ber",
                                             std::string(38, 'a')};
    for (const auto& name : others) {
        EXPECT_FALSE(is_site_name(name)) << name;
    }
    EXPECT_TRUE(is_site_name(std::string(37, 'a')));
}

TEST(MakePassword, ThreeListedWordsAndATwoDigitNumber) {
    const std::regex shape("([a-z]+)-([a-z]+)-([a-z]+)-([1-9][0-9])");
    // The password is random, so one try would prove little about its shape.
    for (int i = 0; i < 200; ++i) {
        const auto password = make_password();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(password, parts, shape)) << password;
        // Group 0 is the whole match; the words are groups 1 to 3.
        for (int word = 1; word <= 3; ++word) {
            EXPECT_NE(std::find(password_words.begin(), password_words.end(), parts[word].str()),
                      password_words.end())
                << password;
        }
    }
}

TEST(MakePassword, BytesChooseWordsAndNumber) {
    // 33 mod 32 = 1, 31, 64 mod 32 = 0; (89 + 256 * 1) mod 90 + 10 = 345 mod 90 + 10 = 85.
    EXPECT_EQ(password_from_bytes({33, 31, 64, 89, 1, 7, 7, 7}), "apple-willow-amber-85");
    // The lowest and highest numbers: 0 mod 90 + 10 = 10, and in the next check 89 mod 90 + 10 =
    // 99, so there are two digits in either case.
    EXPECT_EQ(password_from_bytes({0, 0, 0, 0, 0, 0, 0, 0}), "amber-amber-amber-10");
    EXPECT_EQ(password_from_bytes({0, 0, 0, 89, 0, 0, 0, 0}), "amber-amber-amber-99");
}

TEST(KeepOrMakePassword, KeepsAStoredOneEvenWhenEmpty) {
    EXPECT_EQ(keep_or_make_password(std::optional<std::string>("mine")), "mine");
    // A stored empty text counts as a choice and is kept; only a missing value gets a new
    // password.
    EXPECT_EQ(keep_or_make_password(std::optional<std::string>("")), "");
    EXPECT_NE(keep_or_make_password(std::optional<std::string>()), "");
}

}  // namespace
}  // namespace kelvo
