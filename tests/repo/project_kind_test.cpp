/*
 * Checks which plan or problem detect_project_kind gives for small projects written to disk. A
 * table row lists its files as entries, make writes them into a fresh temporary folder, the
 * detector runs there, and describe turns the result and the expected value into text to compare.
 * Further tests cover links, a Turkish locale and files that must not be read, and call
 * python_mentions and root_extensions directly. The order of the detector's steps is pinned too:
 * where a project fits several kinds, the row states which one wins.
 */
#include "repo/project_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/temp_folder.h"
#include "fakes/turkish_locale.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// One file or folder of a test project. The path is relative to the project's top folder, and
// missing parent folders need no entry of their own.
struct Entry {
    std::string path;
    std::string content;  // "<dir>" makes a folder
};

// One table row. The name is printed when the row fails, so it should say which rule the row pins.
struct KindCase {
    const char* name;
    std::vector<Entry> entries;
    Result<BuildPlan> expected;
};

// The folder is relative to the project's top, with "." for the top itself. plan("dist", true)
// stands for a site that a build has yet to make in dist, plan("docs", false) for one that lies
// ready in docs.
Result<BuildPlan> plan(const char* folder, bool build) {
    return BuildPlan{folder, build};
}
// The problem code is the same for an extension, a bot or a server; the kind in the detail is what
// tells them apart, so a row that lands in the wrong step fails on the detail.
Result<BuildPlan> not_site(const char* kind) {
    return std::unexpected(make_problem("not-a-site", kind));
}
Result<BuildPlan> needs_generator(const char* page) {
    return std::unexpected(make_problem("needs-generator", page));
}
// The answer when no step matches. Rows that expect it show that a near miss, such as a longer key
// or a commented-out package, does not count as a match.
const Result<BuildPlan> no_page =
    std::unexpected(make_problem("no-page", "no index.html and no build script"));

// Gives one line of text for either outcome, so a failed comparison prints something readable:
// plan("dist", true) becomes "plan dist build", plan("docs", false) becomes "plan docs", and a
// problem becomes its own text.
std::string describe(const Result<BuildPlan>& result) {
    return result ? "plan " + result->folder + (result->build ? " build" : "")
                  : to_string(result.error());
}

void make(const fs::path& top, const Entry& entry) {
    const auto path = top / entry.path;
    // The marker must be the whole content. It lets a row make a folder where a file is expected,
    // such as a folder named index.html.
    if (entry.content == "<dir>") {
        fs::create_directories(path);
        return;
    }
    // An output stream does not create folders, so without this an entry such as "docs/index.html"
    // would silently write nothing.
    fs::create_directories(path.parent_path());
    // Binary mode and a counted string keep carriage returns and NUL bytes as the row gives them.
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the detector reads it.
    std::ofstream(path, std::ios::binary) << entry.content;
}

// The rows follow the detector's steps, then pin the order between them. In the first row a build
// script, a server package and an index.html compete, and "dist" with a build wins. The NUL row
// passes its length, 8 + 1 + 1 + 5 + 1 = 16, because a string made from the bare literal would end
// at the NUL and lose the flask line that the row is about.
TEST(DetectProjectKind, OneCasePerStep) {
    const std::vector<KindCase> cases{
        // 1: a build script decides, whatever else the project holds.
        {"build script beats server and index.html",
         {{"package.json",
           R"({"scripts":{"build":"vite build","start":"node s"},"dependencies":{"express":"4"}})"},
          {"index.html", "x"}},
         plan("dist", true)},
        {"next with react-scripts",
         {{"package.json",
           R"({"scripts":{"build":"b"},"dependencies":{"react-scripts":"1","next":"14"}})"}},
         plan("out", true)},
        {"nuxt in devDependencies",
         {{"package.json", R"({"scripts":{"build":"b"},"devDependencies":{"nuxt":null}})"}},
         plan(".output/public", true)},
        {"sveltekit",
         {{"package.json", R"({"scripts":{"build":"b"},"devDependencies":{"@sveltejs/kit":"2"}})"}},
         plan("build", true)},
        {"package keys compared exactly",
         {{"package.json", R"({"scripts":{"build":"b"},"dependencies":{"Next":"14"}})"}},
         plan("dist", true)},
        {"build that is not a string",
         {{"package.json", R"({"scripts":{"build":1}})"}, {"docs/index.html", "x"}},
         plan("docs", false)},
        {"build null", {{"package.json", R"({"scripts":{"build":null}})"}}, no_page},
        // 2: ready-made sites.
        {"top folder first", {{"index.html", "x"}, {"docs/index.html", "y"}}, plan(".", false)},
        {"public before docs",
         {{"public/index.html", "x"}, {"docs/index.html", "y"}},
         plan("public", false)},
        {"site", {{"site/index.html", "x"}}, plan("site", false)},
        {"a folder named index.html does not count",
         {{"index.html", "<dir>"}, {"docs/index.html", "y"}},
         plan("docs", false)},
        {"invalid package.json passes on",
         {{"package.json", "{not json"}, {"index.html", "x"}},
         plan(".", false)},
        // A site generator's template is no finished page.
        {"jekyll index",
         {{"_config.yml", "title: Blog\npaginate: 5\n"},
          {"index.html",
           "---\nlayout: default\n---\n{% for post in paginator.posts %}\n<h2>{{ post.title "
           "}}</h2>\n"
           "{% endfor %}\n"}},
         needs_generator("index.html")},
        {"template in docs, front matter empty, CRLF and a byte order mark",
         {{"docs/index.html", "\xEF\xBB\xBF---  \r\n---\r\n<h1>{{ site.title }}</h1>\r\n"}},
         needs_generator("docs/index.html")},
        {"front matter closed by dots",
         {{"site/index.html", "---\ntitle: x\n...\n<p>x</p>"}},
         needs_generator("site/index.html")},
        {"the first candidate decides",
         {{"index.html", "---\n---\n"}, {"docs/index.html", "<h1>finished</h1>"}},
         needs_generator("index.html")},
        {"liquid without front matter stays as it is",
         {{"index.html", "<h1>{% raw %}{{ x }}{% endraw %}</h1>"}},
         plan(".", false)},
        {"a dash line that is not the first line",
         {{"index.html", "<!doctype html>\n---\n<p>x</p>\n---\n"}},
         plan(".", false)},
        {"an opening dash line never closed",
         {{"index.html", "---\n<p>x</p>\n"}},
         plan(".", false)},
        {"a build script builds a template",
         {{"package.json", R"({"scripts":{"build":"eleventy --output=dist"}})"},
          {"index.html", "---\nlayout: base\n---\n"}},
         plan("dist", true)},
        // 3: extension.
        {"extension", {{"manifest.json", R"({"Manifest_Version": 3})"}}, not_site("extension")},
        {"manifest_version unquoted", {{"manifest.json", "manifest_version: 3"}}, no_page},
        {"manifest_version inside a longer key",
         {{"manifest.json", R"({"old_manifest_version": 3})"}},
         no_page},
        // 5: mobile.
        {"pubspec", {{"pubspec.yaml", "name: app"}}, not_site("mobile")},
        {"react-native in capitals under devDependencies",
         {{"package.json", R"({"devDependencies":{"React-Native":"0.7"}})"}},
         not_site("mobile")},
        // 6: bot.
        {"npm bot", {{"package.json", R"({"dependencies":{"telegraf":"4"}})"}}, not_site("bot")},
        {"python bot", {{"requirements.txt", "aiogram==3.0\n"}}, not_site("bot")},
        // 7: server.
        {"start script",
         {{"package.json", R"({"scripts":{"start":"node index.js"}})"}},
         not_site("server")},
        {"npm server",
         {{"package.json", R"({"dependencies":{"@NestJS/core":"10"}})"}},
         not_site("server")},
        {"requirements line with spaces and capitals",
         {{"requirements.txt", "requests\r\n  FLASK==3.0\n"}},
         not_site("server")},
        {"flask only after a comment sign",
         {{"requirements.txt", "# flask later\nrequests\n"}},
         no_page},
        {"a NUL byte does not hide the lines after it",
         {{"requirements.txt", std::string("requests\0\nflask\n", 16)}},
         not_site("server")},
        {"pyproject quoted dependency",
         {{"pyproject.toml", "[project]\ndependencies = [\"fastapi>=0.1\"]\n"}},
         not_site("server")},
        {"invalid package.json has no packages",
         {{"package.json", "{\"dependencies\":{\"express\":1}"}},
         no_page},
        // The order of the steps decides between kinds.
        {"ready-made site before extension",
         {{"index.html", "x"}, {"manifest.json", R"({"manifest_version": 3})"}},
         plan(".", false)},
        {"extension before mobile",
         {{"manifest.json", R"({"manifest_version": 3})"}, {"pubspec.yaml", "x"}},
         not_site("extension")},
        {"mobile before bot and server",
         {{"package.json", R"({"dependencies":{"express":"4","telegraf":"4","expo":"1"}})"}},
         not_site("mobile")},
        {"bot before server",
         {{"package.json",
           R"({"scripts":{"start":"node bot"},"devDependencies":{"discord.js":"14"}})"},
          {"requirements.txt", "flask\n"}},
         not_site("bot")},
        {"server before notebook and script",
         {{"requirements.txt", "streamlit\n"}, {"app.py", "x"}, {"a.ipynb", "{}"}},
         not_site("server")},
        // 8 and 9: notebook and script from the top folder's extensions.
        {"notebook folder", {{"analysis.IPYNB", "<dir>"}, {"run.py", "x"}}, not_site("notebook")},
        {"script in capitals", {{"README.md", "x"}, {"main.PY", "x"}}, not_site("script")},
        {"only a dot and py", {{".py", "x"}, {"notes.txt", "x"}}, no_page},
        {"nested script does not count", {{"src/main.py", "x"}}, no_page},
        // 10.
        {"text and markdown only", {{"README.md", "x"}, {"notes.txt", "x"}}, no_page},
    };
    for (const auto& c : cases) {
        // A new folder for each row: a file left from an earlier row could match an earlier step
        // and change the answer.
        test::TempFolder top;
        for (const auto& entry : c.entries) {
            make(top.path(), entry);
        }
        // EXPECT rather than ASSERT, so one failing row does not keep the later ones from running.
        EXPECT_EQ(describe(detect_project_kind(top.path())), describe(c.expected)) << c.name;
    }
}

// Package names and extensions match in any letter case whatever the user's locale; a Turkish
// one would lower-case "I" to a dotless "ı".
TEST(DetectProjectKind, LetterCaseIsTheSameUnderATurkishLocale) {
    // Stays in scope to the end of the test, because the detector has to run while this locale is
    // set.
    test::TurkishLocale locale;
    // Without the locale the rows would pass without showing anything, so the test is reported as
    // skipped instead.
    if (!locale.active()) {
        GTEST_SKIP() << "the machine cannot make the tr_TR.UTF-8 locale";
    }
    const std::vector<KindCase> cases{
        {"extension", {{"manifest.json", R"({"MANIFEST_VERSION": 3})"}}, not_site("extension")},
        {"python bot", {{"requirements.txt", "pyTelegramBotAPI==4.0\n"}}, not_site("bot")},
        {"python server", {{"requirements.txt", "FastAPI==0.110\n"}}, not_site("server")},
        {"npm server",
         {{"package.json", R"({"DEPENDENCIES":{"FASTIFY":"4"}})"}},
         not_site("server")},
        {"notebook", {{"ANALYSIS.IPYNB", "{}"}}, not_site("notebook")},
    };
    for (const auto& c : cases) {
        test::TempFolder top;
        for (const auto& entry : c.entries) {
            make(top.path(), entry);
        }
        EXPECT_EQ(describe(detect_project_kind(top.path())), describe(c.expected)) << c.name;
    }
}

TEST(DetectProjectKind, IndexReachedThroughALinkCounts) {
    test::TempFolder top;
    make(top.path(), {"real/page.html", "x"});
    fs::create_directories(top / "site");
    // The target is an absolute path, yet it lies inside the top folder: what counts is where a
    // link leads, not how it is written. The file's own name, page.html, does not matter either.
    fs::create_symlink(top / "real/page.html", top / "site/index.html");
    EXPECT_EQ(detect_project_kind(top.path()), plan("site", false));
}

// Nothing outside the top folder decides the kind: a link that leads there is refused by name.
TEST(DetectProjectKind, LinksThatLeaveTheTopFolderAreRefused) {
    // The outside files would give a valid plan if they were followed, so a link that is wrongly
    // accepted shows up as a plan instead of the refusal.
    test::TempFolder outside;
    make(outside.path(), {"package.json", R"({"scripts":{"build":"steal"}})"});
    make(outside.path(), {"index.html", "x"});
    make(outside.path(), {"www/index.html", "x"});
    // The detail names the link by its path in the project, not the place it leads to. For a
    // linked folder that is the folder itself, "docs" and not "docs/index.html".
    const auto refused = [](const char* path) -> Result<BuildPlan> {
        return std::unexpected(make_problem(
            "unsafe-link", std::string(path) + ": a link that leads outside the repository"));
    };
    // A link need not have an existing target to be refused: absent.txt is never made, and the row
    // still expects "unsafe-link" rather than "no-page".
    const struct {
        const char* name;
        const char* link;
        fs::path target;
        bool relative;  // written as a way up and out from the link's folder
        Result<BuildPlan> expected;
    } cases[] = {
        {"package.json elsewhere", "package.json", outside / "package.json", false,
         refused("package.json")},
        {"index.html elsewhere", "index.html", outside / "index.html", false,
         refused("index.html")},
        {"docs elsewhere", "docs", outside / "www", false, refused("docs")},
        {"relative way out", "public", outside / "www", true, refused("public")},
        {"missing file elsewhere", "requirements.txt", outside / "absent.txt", false,
         refused("requirements.txt")},
        {"device", "manifest.json", "/dev/null", false, refused("manifest.json")},
    };
    for (const auto& c : cases) {
        test::TempFolder parent;
        const auto top = parent / "top";
        fs::create_directories(top);
        // The relative form is worked out from the top folder, which is right only because these
        // links lie directly in it. With two temporary folders side by side, it reads like
        // "../../other/www".
        fs::create_symlink(c.relative ? fs::relative(c.target, top) : c.target, top / c.link);
        EXPECT_EQ(describe(detect_project_kind(top)), describe(c.expected)) << c.name;
    }
}

TEST(DetectProjectKind, LinksInsideTheTopFolderAreFollowed) {
    test::TempFolder top;
    make(top.path(), {"config/package.json", R"({"scripts":{"build":"b"}})"});
    // A relative target is resolved from the folder that holds the link, here the top folder, so
    // this reaches the package.json in config and its build script counts.
    fs::create_symlink("config/package.json", top / "package.json");
    EXPECT_EQ(detect_project_kind(top.path()), plan("dist", true));

    test::TempFolder ready;
    make(ready.path(), {"src/site/index.html", "x"});
    fs::create_symlink("src/site", ready / "public");
    // This link leads nowhere yet, but its target would lie inside the top folder. Unlike the
    // dangling link that leads outside, it does not turn the plan into a refusal.
    fs::create_symlink("missing/later.txt", ready / "requirements.txt");
    EXPECT_EQ(detect_project_kind(ready.path()), plan("public", false));
}

// Only regular files are read, and none past its bound: a FIFO would block, and an endless file
// would be read until memory runs out.
TEST(DetectProjectKind, OnlyBoundedRegularFilesAreRead) {
    test::TempFolder top;
    // The FIFO has to exist, or the test would pass without trying anything. No process writes to
    // it, so a detector that opened it for plain reading would hang here rather than fail.
    ASSERT_EQ(::mkfifo((top / "package.json").c_str(), 0644), 0);
    make(top.path(), {"index.html", "x"});
    // The FIFO is passed over as if there were no package.json, and the next step finds the
    // ready-made page.
    EXPECT_EQ(detect_project_kind(top.path()), plan(".", false));

    test::TempFolder large;
    // White space after the closing brace keeps the JSON valid, so only the size, a little over 6
    // MiB, can make the detector ignore the build script. Nothing else lies in the folder, hence
    // "no-page".
    make(large.path(),
         {"package.json", R"({"scripts":{"build":"b"}})" + std::string(6 * 1024 * 1024, ' ')});
    EXPECT_EQ(describe(detect_project_kind(large.path())), describe(no_page));
}

TEST(PythonMentions, PrefixLinesAndQuotedNames) {
    // A name counts at the start of a line after white space, or right after a double quote; a
    // single quote or other letters before it do not count. The white space row splits its literal
    // before "flask" because "f" is a hexadecimal digit and would otherwise be read as part of the
    // escape.
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"flask", true},
        {"flask-cors==1", true},  // a longer name beginning with it counts
        {"\t \xE2\x80\x83"
         "flask\r\n",
         true},  // Unicode white space before it
        {"requests\nflask", true},
        {"# flask\n", false},
        {"x = [\"flask\"]", true},
        {"x = ['flask']", false},
        {"", false},
        {"\n", false},
        {"myflask\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(python_mentions(c.text, {"django", "flask"}), c.expected) << c.text;
    }
}

TEST(RootExtensions, NamesAndCases) {
    test::TempFolder top;
    // The hidden file, the name without a dot and the one ending in a dot all give the empty
    // extension; "b.tar.GZ" gives only its last part, and "..two" gives "two".
    for (const char* name :
         {"a.PY", "b.tar.GZ", ".hidden", "..two", "noext", "trailing.", "x.Ipynb"}) {
        make(top.path(), {name, "x"});
    }
    // Folders count as well as files, which is why a notebook folder can decide the kind in the
    // table above.
    make(top.path(), {"folder.JS", "<dir>"});
    auto extensions = root_extensions(top.path());
    // Sorted here so that the comparison does not depend on the order in which the folder is
    // listed.
    std::sort(extensions.begin(), extensions.end());
    // Eight entries give six extensions, in lower case and without the dot: the three empty ones
    // appear once.
    EXPECT_EQ(extensions, (std::vector<std::string>{"", "gz", "ipynb", "js", "py", "two"}));
    EXPECT_TRUE(is_notebook_ext(extensions));
    EXPECT_TRUE(is_script_ext(extensions));
    // The extension must match as a whole; "pyc" begins with "py" but is no script.
    EXPECT_FALSE(is_script_ext({"txt", "pyc", "md"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(root_extensions(top / "absent").empty());
}

}  // namespace
}  // namespace kelvo
