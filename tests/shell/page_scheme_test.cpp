/*
 * Checks how a page gets its security policy: a meta tag is put straight after the opening head
 * tag, or the page is refused with no value. The first tests drive the insertion alone with short
 * pieces of HTML and a placeholder policy. The last one joins it to the embedded files, expecting
 * the served document to equal the fixture page on disk with the context's own policy inserted.
 */
#include "shell/page_scheme.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view meta = R"(<meta http-equiv="Content-Security-Policy" content="P">)";

struct Case {
    const char* what;
    std::string_view html;
    // The whole expected page, or no value when the insertion must refuse the page.
    std::optional<std::string> carried;
};

// The policy must come before anything the page names, or what comes earlier escapes it.
TEST(WithPolicy, GoesFirstInTheHeadOrNotAtAll) {
    // Only a doctype, comments, white space and the html tag come before the head in the accepted
    // pages. The "<b>" inside a comment must not count as a tag, and "<header>" must not be taken
    // for "<head>" because it starts with the same letters.
    const Case cases[] = {
        {"the built page",
         "<!doctype html>\n<html lang=\"uk\">\n  <head>\n    <meta charset=\"UTF-8\" />",
         "<!doctype html>\n<html lang=\"uk\">\n  <head>" + std::string(meta) +
             "\n    <meta charset=\"UTF-8\" />"},
        {"upper case, attributes and comments",
         "<!DOCTYPE html><!-- a <b> --><HTML><HEAD id=h><title>",
         "<!DOCTYPE html><!-- a <b> --><HTML><HEAD id=h>" + std::string(meta) + "<title>"},
        {"a head and nothing more", "<head>", "<head>" + std::string(meta)},
        {"a script before the head", "<!doctype html><script src=x></script><head>", std::nullopt},
        {"a header is no head", "<html><header></header><head>", std::nullopt},
        {"text before the head", "<html>hello<head>", std::nullopt},
        {"no head", "<!doctype html><html><body></body></html>", std::nullopt},
        {"an unclosed comment", "<!-- <head>", std::nullopt},
        {"an unclosed head tag", "<html><head", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = with_policy(std::string(c.html), "P");
        if (c.carried) {
            EXPECT_EQ(result, std::optional<std::string>(*c.carried)) << c.what;
        } else {
            EXPECT_EQ(result, std::nullopt) << c.what;
        }
    }
}

TEST(WithPolicy, ThePolicyCannotLeaveItsAttribute) {
    // An unescaped double quote would end the content attribute, and the rest of the policy would
    // be read as markup.
    EXPECT_EQ(with_policy("<head>", R"(a "b" <c> & d)"),
              R"(<head><meta http-equiv="Content-Security-Policy" )"
              R"(content="a &quot;b&quot; &lt;c&gt; &amp; d">)");
}

TEST(PageDocument, IsThePageWithItsOwnPolicy) {
    const AppContext context = build_app_context(embedded_page_files());
    const auto document = page_document(context, "/index.html");
    const std::string page =
        read_file(std::string(KELVO_SOURCE_DIR) + "/tests/shell/page/index.html");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document, with_policy(page, page_policy(context, "/index.html")));
    EXPECT_NE(document->find("script-src 'self'"), std::string::npos) << *document;

    EXPECT_EQ(page_document(context, "/missing.html"), std::nullopt);
    // With no files in the context there is no page to put a policy in, so a known path misses
    // too.
    EXPECT_EQ(page_document(build_app_context(PageFiles({}, {}, {})), "/index.html"), std::nullopt);
}

}  // namespace
}  // namespace kelvo::shell
