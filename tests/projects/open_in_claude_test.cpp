#include "projects/claude_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "fakes/command_calls.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "github/result_printer.h"
#include "platform/scheme_handler.h"
#include "projects/projects_commands.h"
#include "projects_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// "Зроби сайт & додай ?q=1/2", a line break, "далі": reserved characters, a line break and
// Cyrillic, encoded by hand.
constexpr std::string_view ask = "Зроби сайт & додай ?q=1/2\r\nдалі";
// A space is %20 and not a plus, hex digits are upper case, and the slash inside the text is
// escaped too. The line break stays two bytes, %0D%0A, so a link that normalised it to a single
// line feed would fail the comparison.
constexpr std::string_view encoded_ask =
    "%D0%97%D1%80%D0%BE%D0%B1%D0%B8%20%D1%81%D0%B0%D0%B9%D1%82%20%26%20%D0%B4%D0%BE%D0%B4%D0%B0"
    "%D0%B9%20%3Fq%3D1%2F2%0D%0A%D0%B4%D0%B0%D0%BB%D1%96";
// The clone request for Ann/Blog on https://github.com followed by the same ask with a line feed.
constexpr std::string_view ask_lf = "Зроби сайт & додай ?q=1/2\nдалі";
// The repository address is escaped as plain text, its colon and slashes included, while full
// stops stay as they are. The ask follows without a change of its own, and its line feed is a lone
// %0A.
constexpr std::string_view encoded_clone_request =
    "%D0%A1%D0%BF%D0%B5%D1%80%D1%88%D1%83%20%D0%B7%D0%B0%D0%B2%D0%B0%D0%BD%D1%82%D0%B0%D0%B6%20"
    "%D0%BF%D1%80%D0%BE%D1%94%D0%BA%D1%82%20https%3A%2F%2Fgithub.com%2FAnn%2FBlog%20%D1%83%20"
    "%D1%86%D1%8E%20%D0%BF%D0%B0%D0%BF%D0%BA%D1%83%20%28git%20clone%29%20%D1%96%20%D0%BF%D1%80"
    "%D0%B0%D1%86%D1%8E%D0%B9%20%D1%83%20%D0%BD%D1%8C%D0%BE%D0%BC%D1%83.%20%D0%9F%D0%BE%D1%82"
    "%D1%96%D0%BC%3A%20%D0%97%D1%80%D0%BE%D0%B1%D0%B8%20%D1%81%D0%B0%D0%B9%D1%82%20%26%20%D0%B4"
    "%D0%BE%D0%B4%D0%B0%D0%B9%20%3Fq%3D1%2F2%0A%D0%B4%D0%B0%D0%BB%D1%96";

// A folder whose path needs no encoding but its slashes: mkdtemp's letters and digits under /tmp.
fs::path plain_temp_folder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs this writable string
    // and not a literal; afterwards the same string holds the real folder name.
    std::string pattern = "/tmp/kelvo-claude-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Builds the expected folder value without the encoder under test, so an error there cannot hide
// in both sides. That works just for paths of letters, digits, hyphens and slashes, which the
// check enforces: "/tmp/ab" becomes "%2Ftmp%2Fab", but a path with a dot or a space fails the
// test.
std::string encoded_path(const fs::path& path) {
    std::string text = path.string();
    EXPECT_EQ(
        text.find_first_not_of("/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
        std::string::npos)
        << text;
    std::string encoded;
    for (char c : text) {
        encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    return encoded;
}

// The host is the one make_checkout writes into a checkout's origin address, so checkouts made by
// these tests belong to the configured GitHub.
Settings web_settings() {
    Settings settings;
    settings.github_web = "https://github.com";
    settings.github_host = "github.com";
    return settings;
}

class OpenInClaude : public testing::Test {
protected:
    ~OpenInClaude() override { fs::remove_all(root); }

    Result<void> open(std::string_view owner, std::string_view name, std::string_view text) {
        return open_in_claude_body(settings, options, owner, name, text);
    }

    // Members are initialised in the order declared: home is built from root and options from
    // home, so they have to stay in this sequence.
    fs::path root = plain_temp_folder();
    fs::path home = root / "home";
    std::vector<std::string> links;
    Settings settings = web_settings();
    // Records the link and reports success, so no program is started. The lambda reaches links
    // through this, which ties options to the fixture object.
    ProjectsOptions options{.home = home, .open_link = [this](const std::string& link) {
                                links.push_back(link);
                                return Result<void>{};
                            }};
};

TEST_F(OpenInClaude, ALocalCheckoutGetsTheRequestUnchanged) {
    make_checkout(home / "Projects/blog", "Ann/Blog");
    // Owner and name differ from the origin's Ann/Blog in letter case, yet the checkout has to be
    // found.
    ASSERT_TRUE(open("ann", "BLOG", ask));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], fmt::format("claude://code/new?q={}&folder={}", encoded_ask,
                                    encoded_path(home / "Projects/blog")));
    // The fallback folder must not appear on disk when a checkout was found.
    EXPECT_FALSE(fs::exists(home / "Veduzodezud"));
}

TEST_F(OpenInClaude, WithoutACheckoutTheFallbackFolderIsMadeAndTheCloneRequestSent) {
    // The fixture creates root but not home, so the fallback folder has to be made together with
    // its missing parent.
    ASSERT_TRUE(open("Ann", "Blog", ask_lf));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], fmt::format("claude://code/new?q={}&folder={}", encoded_clone_request,
                                    encoded_path(home / "Veduzodezud")));
    EXPECT_TRUE(fs::is_directory(home / "Veduzodezud"));
}

TEST_F(OpenInClaude, TheCloneRequestNamesTheRepositoryAsThePageSentIt) {
    settings.github_web = "https://web.test";
    // The address comes from github_web alone: github_host still says github.com here, and the
    // text shows web.test. Letter case is passed through, unlike in the search for a checkout.
    EXPECT_EQ(clone_request(settings, "aNN", "bLoG", "ask"),
              "Спершу завантаж проєкт https://web.test/aNN/bLoG у цю папку (git clone) і працюй у "
              "ньому. Потім: ask");
}

TEST_F(OpenInClaude, AnEmptyRequestGivesAnEmptyQueryValue) {
    make_checkout(home / "code/blog", "Ann/Blog");
    // The q parameter stays in the link with nothing after the equals sign; it is not dropped, and
    // no clone text is added because a checkout exists.
    ASSERT_TRUE(open("Ann", "Blog", ""));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], "claude://code/new?q=&folder=" + encoded_path(home / "code/blog"));
}

TEST_F(OpenInClaude, AFallbackFolderThatCannotBeMadeStillOpensTheLink) {
    // A regular file takes the fallback folder's name, so creating the directory must fail. The
    // failure is not reported: the link still goes out and names that path.
    write_text(home / "Veduzodezud", "a file in the way");
    ASSERT_TRUE(open("Ann", "Blog", "x"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0].ends_with("&folder=" + encoded_path(home / "Veduzodezud")));
}

TEST_F(OpenInClaude, AnOpenerFailureIsNoClaudeWithItsText) {
    // The opener's own code, open-failed, is replaced by no-claude, while its message passes
    // through unchanged.
    options.open_link = [](const std::string&) -> Result<void> {
        return fail("open-failed", "no application is registered for x-scheme-handler/claude");
    };
    EXPECT_EQ(open("Ann", "Blog", "x"),
              Result<void>(
                  fail("no-claude", "no application is registered for x-scheme-handler/claude")));
    // With no opener set there is nothing to call, so the body has to notice this first and answer
    // with the same code.
    options.open_link = nullptr;
    const auto unset = open("Ann", "Blog", "x");
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().code, "no-claude");
}

TEST_F(OpenInClaude, TheCommandsTakeTheirArgumentsAndAnswerNullOrAPath) {
    CommandTable table;
    register_projects_commands(table, settings, GitHubOptions{}, options);
    RecordingApp app;
    const auto opened = call_body(table, "open_in_claude", app, {},
                                  {{"owner", "Ann"}, {"name", "Blog"}, {"ask", "x"}});
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(*opened, Json(nullptr));
    EXPECT_EQ(links.size(), 1u);

    // The call above has just made the fallback folder, but it holds no checkout, so the lookup
    // still finds nothing and answers null.
    const auto none =
        call_body(table, "project_folder", app, {}, {{"owner", "Ann"}, {"name", "Blog"}});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Json(nullptr));
    // A folder name that is not UTF-8 comes back with the replacement character.
    make_checkout(home / "src/caf\xe9", "Ann/Blog");
    const auto found =
        call_body(table, "project_folder", app, {}, {{"owner", "Ann"}, {"name", "Blog"}});
    ASSERT_TRUE(found);
    // The byte E9 alone is not valid UTF-8 and could not be written as JSON text; it turns into EF
    // BF BD, the three bytes of U+FFFD.
    EXPECT_EQ(*found, Json((home / "src/caf\xef\xbf\xbd").string()));

    // Keys are compared as a list, so the order in which a command declares its arguments counts
    // as well as their names.
    for (const auto& [name, arguments] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"open_in_claude", {"owner", "name", "ask"}}, {"project_folder", {"owner", "name"}}}) {
        const CommandSpec* spec = table.find(name);
        ASSERT_NE(spec, nullptr);
        std::vector<std::string> keys;
        for (const auto& argument : spec->arguments) {
            keys.push_back(argument.key);
            EXPECT_EQ(argument.kind, ArgumentKind::string);
        }
        EXPECT_EQ(keys, arguments);
        EXPECT_EQ(spec->run_as, RunAs::task);
        EXPECT_EQ(spec->data_folder, DataFolder::unused);
    }
}

// The child of a death test runs the test again up to the statement; the folder's name passes to
// it through the environment, so both sides look at the same files.
constexpr const char* shared_root_variable = "KELVO_CLAUDE_TEST_ROOT";

// In the parent the variable is unset, so a folder is made and its name exported; the child
// inherits the variable and returns that same folder.
fs::path shared_root() {
    if (const char* inherited = std::getenv(shared_root_variable)) {
        return inherited;
    }
    fs::path root = plain_temp_folder();
    setenv(shared_root_variable, root.c_str(), 1);
    return root;
}

// The desktop's real handler lookup: a handler for claude: registered in a temporary
// XDG_DATA_HOME, whose program writes the link it was given to a file. GIO reads the
// registrations once per process, so each case runs in a child.
class ClaudeHandler : public testing::Test {
protected:
    ClaudeHandler() {
        // The threadsafe style starts the test program afresh for the child, so this constructor
        // runs there again and writes the same files with the same contents. It has to be set
        // before EXPECT_EXIT is reached.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        // The script writes to a .part file and renames it, because the parent waits for link.txt
        // merely to exist and could otherwise read half a link. The printf format adds no line
        // feed, which keeps the record byte for byte.
        write_text(root / "record.sh",
                   fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > {}.part && "
                               "mv {}.part {}\n",
                               record.string(), record.string(), record.string()));
        fs::permissions(root / "record.sh", fs::perms::owner_all);
        // Written for each test, even when no handler is registered: the default then names a
        // desktop file that does not exist.
        write_text(root / "config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/claude=claude-test.desktop\n");
    }
    ~ClaudeHandler() override {
        // Clearing the variable makes the next test in this process create its own folder instead
        // of taking the name of the one removed here.
        unsetenv(shared_root_variable);
        fs::remove_all(root);
    }

    // The extra text lands between Exec and MimeType, so it must be empty or whole lines ending in
    // a line feed. The desktop replaces %u with the link.
    void register_handler(std::string_view extra = "") {
        write_text(root / "data/applications/claude-test.desktop",
                   fmt::format("[Desktop Entry]\nType=Application\nName=Claude\nExec={} %u\n{}"
                               "MimeType=x-scheme-handler/claude;\n",
                               (root / "record.sh").string(), extra));
    }

    // In the child: the desktop's folders pointed into the test's, then the command's body with
    // the platform's opener. Exits 0 on success; otherwise prints the problem and exits 1.
    [[noreturn]] void open_in_child(std::string_view owner, std::string_view name,
                                    std::string_view text) {
        // These must be set before the first handler lookup in this process. The two DIRS
        // variables point at a folder that is not created, which keeps handlers installed on the
        // machine from answering.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
        const ProjectsOptions options{.home = root / "home",
                                      .open_link = platform::open_with_scheme_handler};
        const auto opened = open_in_claude_body(web_settings(), options, owner, name, text);
        if (!opened) {
            // EXPECT_EXIT matches its pattern against stderr, so the error has to be printed
            // there.
            std::fprintf(stderr, "%s\n", to_string(opened.error()).c_str());
            std::exit(1);
        }
        // std::exit does not destroy the fixture object, so the child leaves the shared folder in
        // place for the handler and the parent.
        std::exit(0);
    }

    // The handler runs detached from the child; its record appears a moment later.
    std::optional<std::string> recorded_link() {
        // Waits at most 500 times 20 ms, about ten seconds, and stops as soon as the file exists.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(record, std::ios::binary);
        // A handler that never wrote gives no value, which is distinct from one that was handed an
        // empty link.
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Set before record, which is built from it, and before the constructor body, which uses both.
    fs::path root = shared_root();
    fs::path record = root / "link.txt";
};

TEST_F(ClaudeHandler, TheRegisteredHandlerGetsTheLinkByteForByte) {
    register_handler();
    make_checkout(root / "home/Projects/blog", "Ann/Blog");
    EXPECT_EXIT(open_in_child("Ann", "Blog", ask), testing::ExitedWithCode(0), "");
    EXPECT_EQ(recorded_link(), fmt::format("claude://code/new?q={}&folder={}", encoded_ask,
                                           encoded_path(root / "home/Projects/blog")));
}

TEST_F(ClaudeHandler, TheCloneRequestReachesTheHandlerWithTheFallbackFolder) {
    register_handler();
    EXPECT_EXIT(open_in_child("Ann", "Blog", ask_lf), testing::ExitedWithCode(0), "");
    EXPECT_EQ(recorded_link(),
              fmt::format("claude://code/new?q={}&folder={}", encoded_clone_request,
                          encoded_path(root / "home/Veduzodezud")));
}

TEST_F(ClaudeHandler, WithoutAHandlerTheAnswerIsNoClaude) {
    // The default application is still named in mimeapps.list, but its desktop file is absent; the
    // message must carry the scheme that had no handler.
    EXPECT_EXIT(open_in_child("Ann", "Blog", ask), testing::ExitedWithCode(1),
                "no-claude.*x-scheme-handler/claude");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ClaudeHandler, AHandlerThatCannotBeStartedIsNoClaudeWithTheSystemsText) {
    // Path is the working directory for the program. Since it does not exist, the start fails
    // although the script itself is present and executable, and the system's text names the
    // folder.
    register_handler("Path=/nonexistent/kelvo-folder\n");
    EXPECT_EXIT(open_in_child("Ann", "Blog", ask), testing::ExitedWithCode(1),
                "no-claude.*/nonexistent/kelvo-folder");
}

}  // namespace
}  // namespace kelvo::test
