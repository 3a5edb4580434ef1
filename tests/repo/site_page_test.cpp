/*
 * Checks how a site's main page is understood: which scripts and styles it loads, whether it opens
 * with front matter, how character references in attribute values decode, and whether its loads
 * are among the files that go online. The parsing tests work on strings in memory. The front
 * matter test on files takes the in-memory answer as its reference, so both ways of reading must
 * agree. The load checks build a dist folder in a temporary project and look at the verdict and
 * the problem reported.
 */
#include "repo/site_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fakes/temp_folder.h"
#include "repo/character_references.h"
#include "repo/page_loads.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::write_file;

using Paths = std::vector<std::string>;

// Every load of the page, by its path as the page gives it.
Result<Paths> page_local_loads(std::string_view page) {
    Paths paths;
    KELVO_TRY(for_each_page_load(page, [&](const PageLoad& load) {
        // Answering true asks for the next load, so the list holds every load in page order.
        paths.push_back(load.shown());
        return true;
    }));
    return paths;
}

// Expected lists are exact and in page order. A load on another host, or a relative one with no
// base to anchor it, is left out, which is why several rows expect nothing. A preload counts only
// when rel also holds stylesheet, so the font is skipped while "Preload StyleSheet" is listed.
TEST(PageLocalLoads, ScriptsStylesAndPreloadsByAbsolutePath) {
    // The base rows, worked through: a base without href is passed over, then /a/b is cut after
    // its last slash to /a/, so x.js becomes /a/x.js and the later /c/ changes nothing. A source
    // that starts with a slash and a backslash names another host, as // does, because browsers
    // read the backslash as a slash.
    const struct {
        const char* name;
        std::string page;
        Paths expected;
    } cases[] = {
        {"a vite build for a sub-path",
         R"(<!doctype html><html><head>
  <script type="module" crossorigin src="/repo/assets/index-4f3a.js"></script>
  <link rel="modulepreload" crossorigin href="/repo/assets/vendor-9b1c.js">
  <link rel="stylesheet" crossorigin href="/repo/assets/index-77d0.css">
  <link rel="icon" href="/repo/vite.svg">
</head><body><div id="root"></div></body></html>)",
         {"/repo/assets/index-4f3a.js", "/repo/assets/vendor-9b1c.js",
          "/repo/assets/index-77d0.css"}},
        {"a create-react-app build for a sub-path",
         R"(<script defer="defer" src="/cafe/static/js/main.1a2b.js"></script><link href="/cafe/static/css/main.3c4d.css" rel="stylesheet">)",
         {"/cafe/static/js/main.1a2b.js", "/cafe/static/css/main.3c4d.css"}},
        {"a next export for a sub-path",
         R"(<link rel="preload" href="/cafe/_next/static/media/a.woff2" as="font" crossorigin="" type="font/woff2"/><link rel="stylesheet" href="/cafe/_next/static/css/b.css" data-precedence="next"/><script src="/cafe/_next/static/chunks/webpack-c.js" async=""></script>)",
         {"/cafe/_next/static/css/b.css", "/cafe/_next/static/chunks/webpack-c.js"}},
        {"an angular build with a base-href: relative loads are under its folder",
         R"(<base href="/cafe/"><link rel="stylesheet" href="styles-ABC.css"><script src="main-XYZ.js?x" type="module"></script>
<script src="https://cdn.example/x.js"></script><script src="data:text/javascript,1"></script><script src="/top.js"></script>)",
         {"/cafe/styles-ABC.css", "/cafe/main-XYZ.js", "/top.js"}},
        {"the first base with an address decides, up to its last slash",
         R"(<base target="_blank"><base href="/a/b"><base href="/c/"><script src="x.js"></script>)",
         {"/a/x.js"}},
        {"a base on another host takes relative loads off the site",
         R"(<base href="https://cdn.example/app/"><script src="main.js"></script>)",
         {}},
        {"relative, external and protocol-relative loads are not the site's own paths",
         R"(<script src="app.js"></script><script src="./a.js"></script>
<script src="https://cdn.example/x.js"></script><script src="//cdn.example/y.js"></script>
<link rel=stylesheet href="css/site.css"><script src="/\evil.test/z.js"></script>)",
         {}},
        {"query and fragment go, white space around the value too",
         R"(<script src=" /app.js?v=3#x "></script><link href='/s.css#top' rel='Preload StyleSheet'>)",
         {"/app.js", "/s.css"}},
        {"tags and attributes in any letter case, unquoted values",
         "<SCRIPT SRC=/Main.JS></SCRIPT><Link REL=STYLESHEET HREF=/A.css>",
         {"/Main.JS", "/A.css"}},
        {"the first of an attribute counts",
         R"(<script src="/first.js" src="/second.js"></script>)",
         {"/first.js"}},
        {"a > inside a quoted value does not end the tag",
         R"(<script data-x="a>b" src="/quoted.js"></script>)",
         {"/quoted.js"}},
        {"comments, script bodies and style bodies hold no tags",
         R"(<!-- <script src="/commented.js"></script> -->
<script>document.write('<script src="/written.js"></scr' + 'ipt>')</script>
<style>/* <link rel="stylesheet" href="/in-style.css"> */</style>
<script src="/after.js"></script>)",
         {"/after.js"}},
        {"a comment never closed hides the rest", "<!-- <script src=\"/x.js\"></script>", {}},
        {"other tags and longer names are not loads",
         R"(<img src="/photo.jpg"><scripts src="/no.js"><a href="/page.html">x</a>
<link rel="preload" href="/font.woff2" as="font"><link href="/no-rel.css">)",
         {}},
        {"a script without src", "<script type=module>import '/x.js'</script>", {}},
        {"an unclosed quote ends nothing", "<script src=\"/open.js></script>", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_local_loads(c.page), Result<Paths>(c.expected)) << c.name;
    }
}

// The first line must be exactly three dashes, and a later line of three dashes or three dots must
// close the block. Blanks and a carriage return after the marks are accepted, and so is a byte
// order mark before the first. An empty line on top, a fourth dash or a missing closing line makes
// it an ordinary page, and template tags in the body alone do not count.
TEST(GeneratorTemplate, FrontMatterFirst) {
    const struct {
        std::string page;
        bool expected;
    } cases[] = {
        {"---\nlayout: default\n---\n<h1>{{ page.title }}</h1>\n", true},
        {"---\r\ntitle: x\r\n---\r\n", true},
        {"---\n---\n", true},
        {"--- \t\ntitle: x\n... \n<p>x</p>", true},
        {"\xEF\xBB\xBF---\n---\n", true},
        {"\n---\ntitle: x\n---\n", false},
        {"---\ntitle: x\n", false},
        {"----\ntitle: x\n----\n", false},
        {"<!doctype html>\n<h1>{% if x %}{% endif %}</h1>", false},
        {"---", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_generator_template(c.page), c.expected) << c.page;
    }
}

TEST(GeneratorTemplate, ReadFromTheFileAPieceAtATime) {
    // Pieces of 64 KiB: the closing line, or its end, on either side of a boundary.
    const std::size_t piece = 64 * 1024;
    // Puts the closing text at offset "before": the head takes 11 bytes, the filler before - 12
    // and the line break 1. With piece - 1 the first dash is the last byte of the first piece, and
    // the other two open the second.
    const auto padded = [&](std::size_t before, const std::string& close) {
        const std::string head = "---\ntitle: ";
        return head + std::string(before - head.size() - 1, 'x') + "\n" + close;
    };
    // The long runs of spaces are longer than a piece, so what ends the line is only seen in a
    // later read. Dashes split by such a run must not be joined into three. The last page starts
    // with two of the three bytes of a byte order mark, which is no mark.
    const std::string pages[] = {
        "---\nlayout: default\n---\n<h1>{{ page.title }}</h1>\n",
        "\xEF\xBB\xBF---\r\n...",
        "---\n",
        "<h1>not a template</h1>\n---\n---\n",
        padded(piece - 1, "---\n"),
        padded(piece - 2, "---\n"),
        padded(piece, "--- \t\r\n"),
        padded(piece + 1, "...\n"),
        padded(piece - 1, "--" + std::string(piece, ' ') + "-\n"),
        padded(piece - 1, "---" + std::string(piece, ' ') + "x\n"),
        "---" + std::string(3 * piece, ' ') + "\n---\n",
        "\xEF\xBB" + std::string(piece, '-'),
    };
    for (const auto& page : pages) {
        // Some pages are longer than 64 KiB, so the trace shows only their start.
        SCOPED_TRACE(page.substr(0, 40));
        test::TempFolder top;
        write_file(top / "index.html", page);
        EXPECT_EQ(is_generator_template(top.path(), "index.html"),
                  Result<bool>(is_generator_template(page)));
    }
    // A folder without the page gives a plain false, not an error.
    test::TempFolder top;
    EXPECT_EQ(is_generator_template(top.path(), "index.html"), Result<bool>(false));
}

// A name the decoder does not know stays in the text as written, and unread_name reports it. In an
// attribute, a name without a semicolon that runs into an equals sign is ordinary text, so
// &eacute= raises no flag while caf&eacute does.
TEST(AttributeValue, CharacterReferencesAsABrowserReadsThem) {
    const struct {
        const char* raw;
        // Zero, surrogates, numbers above 0x10FFFF and numbers too long for an integer all become
        // U+FFFD. 128 to 159 are read as windows-1252: 128 gives the euro sign, while 0x81 has no
        // character there and stays U+0081.
        const char* decoded;
        bool unread_name;
    } cases[] = {
        {"/a&amp;b", "/a&b", false},
        {"&lt;&gt;&quot;&apos;&AMP;&LT;&GT;&QUOT;", "<>\"'&<>\"", false},
        {"&amp&lt&gt&quot&AMP&LT&GT&QUOT", "&<>\"&<>\"", false},
        {"&excl;&num;&dollar;&percnt;&lpar;&rpar;&ast;&midast;&plus;&comma;&period;&sol;",
         "!#$%()**+,./", false},
        {"&colon;&semi;&equals;&quest;&commat;&lsqb;&lbrack;&bsol;&rsqb;&rbrack;&Hat;",
         ":;=?@[[\\]]^", false},
        {"&lowbar;&UnderBar;&grave;&DiacriticalGrave;&lcub;&lbrace;&verbar;&vert;&VerticalLine;",
         "__``{{|||", false},
        {"&rcub;&rbrace;&Tab;&NewLine;", "}}\t\n", false},
        {"&amp=&lt=", "&amp=&lt=", false},
        {"&ampx", "&ampx", true},
        {"&sol&period&quest", "&sol&period&quest", true},
        {"caf&eacute;", "caf&eacute;", true},
        {"caf&eacute", "caf&eacute", true},
        {"&eacute=", "&eacute=", false},
        {"&zz;", "&zz;", true},
        {"&#65;&#x42;&#X43", "ABC", false},
        {"&#x1F600;", "\U0001f600", false},
        {"&#0;", "\ufffd", false},
        {"&#xD800;", "\ufffd", false},
        {"&#x110000;", "\ufffd", false},
        {"&#99999999999999999999999;", "\ufffd", false},
        {"&#128;&#x9F;&#x81;", "\u20ac\u0178\u0081", false},
        {"&#xFFFE;&#13;", "\ufffe\r", false},
        {"&#;&#x;&#xg;&#a", "&#;&#x;&#xg;&#a", false},
        {"&;&&amp", "&;&&", false},
        {"&b &", "&b &", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const auto value = decode_attribute_value(c.raw);
        EXPECT_EQ(value.text, c.decoded) << c.raw;
        EXPECT_EQ(value.unread_name, c.unread_name) << c.raw;
    }
}

// The temporary folder is the project and its dist subfolder the site. GoogleTest makes a new
// fixture object for each test, so no test sees another's files. A test that never calls page()
// has no main page.
class CheckPageLoads : public ::testing::Test {
protected:
    Result<void> check(PublishedFiles published = PublishedFiles::all_but_hidden) const {
        return check_page_loads(top.path(), top / "dist", published);
    }
    void page(const std::string& head) const {
        write_file(top / "dist/index.html",
                   "<!doctype html><head>" + head + "</head><body></body>");
    }
    test::TempFolder top;
};

// Loads are addresses, not file names: %20 has to become a space to find "my style.css", and
// /a/../b.css has to reduce to /b.css although there is no folder a. The missing icon and the
// script on another host must not fail the check.
TEST_F(CheckPageLoads, EveryLoadPresentPasses) {
    page(R"(<script type="module" src="/assets/index.js"></script>
<link rel="stylesheet" href="/assets/my%20style.css"><link rel="stylesheet" href="/a/../b.css">
<link rel="icon" href="/missing-icon.svg"><script src="https://cdn.example/x.js"></script>)");
    write_file(top / "dist/assets/index.js", "run()");
    write_file(top / "dist/assets/my style.css", "body{}");
    write_file(top / "dist/b.css", "p{}");
    // The message is only evaluated when the expectation fails, so error() is read only from a
    // result that holds one.
    EXPECT_TRUE(check()) << to_string(check().error());
}

TEST_F(CheckPageLoads, NoPageNothingToCheck) {
    fs::create_directories(top / "dist");
    EXPECT_TRUE(check());
}

TEST_F(CheckPageLoads, OnlyWhatGoesOnlineCounts) {
    const struct {
        const char* name;
        std::string path;
        std::function<void(const fs::path&)> make;
        PublishedFiles published;
        bool passes;
    } cases[] = {
        {"a hidden folder is never published", "/.well-known/app.js",
         [](const fs::path& dist) { write_file(dist / ".well-known/app.js", "x"); },
         PublishedFiles::all_but_hidden, false},
        {"a built site keeps its packages", "/node_modules/lib/lib.js",
         [](const fs::path& dist) { write_file(dist / "node_modules/lib/lib.js", "x"); },
         PublishedFiles::all_but_hidden, true},
        {"a ready-made site leaves its packages out", "/Node_Modules/lib/lib.js",
         [](const fs::path& dist) { write_file(dist / "Node_Modules/lib/lib.js", "x"); },
         PublishedFiles::ready_made, false},
        {"a link is not uploaded", "/linked.js",
         [](const fs::path& dist) {
             // The link's target is a good file in the same folder, so the refusal comes from the
             // link itself.
             write_file(dist / "real.js", "x");
             fs::create_symlink("real.js", dist / "linked.js");
         },
         PublishedFiles::all_but_hidden, false},
        {"a folder is no file", "/assets",
         [](const fs::path& dist) { fs::create_directories(dist / "assets"); },
         PublishedFiles::all_but_hidden, false},
        {"above the site's root is its root", "/../../app.js",
         [](const fs::path& dist) { write_file(dist / "app.js", "x"); },
         PublishedFiles::all_but_hidden, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each row, or a file made for one could satisfy the load of another.
        test::TempFolder project;
        c.make(project / "dist");
        write_file(project / "dist/index.html", "<script src=\"" + c.path + "\"></script>");
        const auto checked = check_page_loads(project.path(), project / "dist", c.published);
        EXPECT_EQ(checked.has_value(), c.passes);
        // Reads the error only if there is one; a wrong pass has already been reported by the line
        // above. The problem names the path as the page wrote it, before any reduction or change
        // of case.
        if (!c.passes && !checked) {
            EXPECT_EQ(checked.error(), make_problem("missing-asset", c.path));
        }
    }
}

}  // namespace
}  // namespace kelvo
