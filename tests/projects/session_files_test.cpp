/*
 * Checks how session files are found, ordered and read for the folder they record. Collecting
 * appends files to a caller's list down to a given depth, sorting puts the newest first across the
 * .claude and .codex folders, and reading answers the first usable cwd in a file or none. The
 * tests write real files into temporary folders, and the reading tests also pin the limits on line
 * count and line length that keep a huge file cheap.
 */
#include "projects/session_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/temp_folder.h"
#include "projects_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the input, so it serves for order checks too. lexically_relative works on the
// path text alone and does not resolve links on disk.
std::vector<std::string> relative_paths(const std::vector<SessionFile>& files, const fs::path& to) {
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.path.lexically_relative(to).string());
    }
    return paths;
}

TEST(CollectSessionFiles, ReachesExactlyTheFoldersDepthAllows) {
    TempFolder home;
    const fs::path claude = home / ".claude/projects";
    const fs::path codex = home / ".codex/sessions";
    // Depth counts folders below the start: a.jsonl is at 0, p/b.jsonl at 1 and p/q/c.jsonl at 2,
    // so with depth 2 the file in p/q/r is out of reach.
    for (const char* file : {"a.jsonl", "p/b.jsonl", "p/q/c.jsonl", "p/q/r/too-deep.jsonl"}) {
        write_text(claude / file, "{}\n");
    }
    // Year, month and day already take three levels, so x/y is the fifth and still read with depth
    // 5, while z is the sixth.
    for (const char* file :
         {"2025/01/02/x/e.jsonl", "2025/01/02/x/y/f.jsonl", "2025/01/02/x/y/z/too-deep.jsonl"}) {
        write_text(codex / file, "{}\n");
    }

    std::vector<SessionFile> found;
    collect_session_files(claude, 2, found);
    auto paths = relative_paths(found, home.path());
    // A directory is listed in no promised order, so the paths are sorted before they are
    // compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{".claude/projects/a.jsonl", ".claude/projects/p/b.jsonl",
                                        ".claude/projects/p/q/c.jsonl"}));

    // Collecting adds to the list, so the files of the first call have to go first.
    found.clear();
    collect_session_files(codex, 5, found);
    paths = relative_paths(found, home.path());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{".codex/sessions/2025/01/02/x/e.jsonl",
                                               ".codex/sessions/2025/01/02/x/y/f.jsonl"}));
}

struct NameCase {
    const char* test_name;
    const char* file;
    bool collected;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.test_name;
}

class SessionFileNames : public testing::TestWithParam<NameCase> {};

TEST_P(SessionFileNames, OnlyTheExtensionJsonlCounts) {
    TempFolder folder;
    write_text(folder / GetParam().file, "{}\n");
    std::vector<SessionFile> found;
    // Depth 0 reads the folder itself and none below it.
    collect_session_files(folder.path(), 0, found);
    EXPECT_EQ(found.size(), GetParam().collected ? 1u : 0u);
}

// What counts is the extension as std::filesystem sees it, from the last dot and with letter case.
// A name that is just ".jsonl" is all stem and has no extension, while "..jsonl" has the stem "."
// and does count. The lambda names the tests, so test_name may hold letters, digits and
// underscores but no spaces or dots.
INSTANTIATE_TEST_SUITE_P(Cases, SessionFileNames,
                         testing::Values(NameCase{"plain", "a.jsonl", true},
                                         NameCase{"two_dots", "a.b.jsonl", true},
                                         NameCase{"dot_dot", "..jsonl", true},
                                         NameCase{"only_leading_dot", ".jsonl", false},
                                         NameCase{"upper_case", "a.JSONL", false},
                                         NameCase{"json", "a.json", false},
                                         NameCase{"later_extension", "a.jsonl.bak", false},
                                         NameCase{"no_extension", "jsonl", false}),
                         [](const auto& info) { return info.param.test_name; });

TEST(CollectSessionFiles, NeitherFollowsNorCollectsSymbolicLinks) {
    TempFolder root;
    write_text(root / "elsewhere/linked-folder/inside.jsonl", "{}\n");
    write_text(root / "elsewhere/target.jsonl", "{}\n");
    write_text(root / "sessions/real.jsonl", "{}\n");
    // Depth 2 would be enough to reach inside.jsonl through this link, so its absence shows that
    // the link was not followed, not that the depth ran out.
    fs::create_directory_symlink(root / "elsewhere/linked-folder", root / "sessions/folder");
    fs::create_symlink(root / "elsewhere/target.jsonl", root / "sessions/link.jsonl");

    std::vector<SessionFile> found;
    collect_session_files(root / "sessions", 2, found);
    EXPECT_EQ(relative_paths(found, root.path()), std::vector<std::string>{"sessions/real.jsonl"});
}

TEST(CollectSessionFiles, AMissingFolderAddsNothingAndKeepsTheList) {
    TempFolder root;
    // The list starts with an entry so that clearing it would be noticed, as would an error raised
    // for the missing folder.
    std::vector<SessionFile> found{{.modified = {1, 2}, .path = "kept"}};
    collect_session_files(root / "missing", 5, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "kept");
}

TEST(NewestSessionFiles, SortsBySecondsThenNanosecondsAndKeepsFoundOrderForTies) {
    TempFolder home;
    // The time is set after the write, because writing would move it to the present again.
    const auto file = [&](const char* name, std::int64_t seconds, long nanoseconds) {
        write_text(home / name, "{}\n");
        set_modified(home / name, seconds, nanoseconds);
    };
    // The two tie files share 2000 s and 5 ns. This one is created first yet expected second, so
    // the tie follows the order of the search, .claude before .codex, and not the order of
    // creation.
    file(".codex/sessions/tie-codex.jsonl", 2000, 5);
    file(".claude/projects/p/old.jsonl", 1000, 0);
    file(".claude/projects/p/new-second.jsonl", 3000, 1);
    file(".claude/projects/p/new-nanos.jsonl", 3000, 999);
    file(".claude/projects/tie-claude.jsonl", 2000, 5);

    const auto files = newest_session_files(home.path());
    EXPECT_EQ(relative_paths(files, home.path()),
              (std::vector<std::string>{
                  ".claude/projects/p/new-nanos.jsonl", ".claude/projects/p/new-second.jsonl",
                  ".claude/projects/tie-claude.jsonl", ".codex/sessions/tie-codex.jsonl",
                  ".claude/projects/p/old.jsonl"}));
    // The nanoseconds have to survive reading; with whole seconds alone the two files at 3000
    // would tie.
    EXPECT_EQ(files[0].modified, (SessionTime{3000, 999}));
}

struct LinesCase {
    const char* test_name;
    std::string text;
    std::optional<std::string> cwd;
};

void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.test_name;
}

// The filler lines are valid JSON without a cwd, so they use up the line count and nothing else.
// The last text is added as given, and the caller supplies its line feed.
std::string lines_then(std::size_t count, const std::string& last) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "{\"type\":\"progress\"}\n";
    }
    return text + last;
}

class ReadSessionCwd : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadSessionCwd, AnswersTheFirstRecordedFolder) {
    TempFolder folder;
    write_text(folder / "s.jsonl", GetParam().text);
    EXPECT_EQ(read_session_cwd(folder / "s.jsonl"), GetParam().cwd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSessionCwd,
    testing::Values(
        LinesCase{"top_level", "{\"cwd\":\"/a\"}\n", "/a"},
        LinesCase{"payload_on_third_line",
                  "{\"type\":\"session_meta\"}\n{\"id\":1}\n{\"payload\":{\"cwd\":\"/b\"}}\n",
                  "/b"},
        LinesCase{"top_level_before_payload", "{\"payload\":{\"cwd\":\"/p\"},\"cwd\":\"/top\"}\n",
                  "/top"},
        LinesCase{"non_text_cwd_falls_back_to_payload",
                  "{\"cwd\":5,\"payload\":{\"cwd\":\"/c\"}}\n", "/c"},
        LinesCase{"non_text_cwd_reads_on",
                  "{\"cwd\":null}\n{\"payload\":{\"cwd\":7}}\n"
                  "{\"cwd\":\"/later\"}\n",
                  "/later"},
        LinesCase{"payload_not_an_object", "{\"payload\":\"{\\\"cwd\\\":\\\"/x\\\"}\"}\n",
                  std::nullopt},
        LinesCase{"nested_deeper_does_not_count", "{\"message\":{\"cwd\":\"/x\"}}\n", std::nullopt},
        LinesCase{"array_line", "[{\"cwd\":\"/x\"}]\n\"cwd\"\n", std::nullopt},
        LinesCase{"crlf_and_blank_and_broken_lines",
                  "\r\n\nnot json\r\n{\"cwd\":\r\n{\"cwd\":\"/d\"}\r\n", "/d"},
        LinesCase{"escaped_key_and_value", "{\"c\\u0077d\":\"/caf\\u00e9\"}\n", "/caf\xc3\xa9"},
        LinesCase{"last_line_without_line_feed", "{}\n{\"cwd\":\"/e\"}", "/e"},
        LinesCase{"invalid_utf8_ends_the_file",
                  "{\"x\":1}\n{\"note\":\"\xff\"}\n{\"cwd\":\"/never\"}\n", std::nullopt},
        LinesCase{"invalid_utf8_after_the_answer", "{\"cwd\":\"/f\"}\n\xc3\n", "/f"},
        LinesCase{"long_line_across_buffers",
                  "{\"text\":\"" + std::string(100'000, 'x') + "\"}\n{\"cwd\":\"/g\"}\n", "/g"},
        LinesCase{"answer_on_line_200", lines_then(199, "{\"cwd\":\"/h\"}\n"), "/h"},
        LinesCase{"answer_on_line_201", lines_then(200, "{\"cwd\":\"/h\"}\n"), std::nullopt},
        LinesCase{"empty_file", "", std::nullopt}),
    [](const auto& info) { return info.param.test_name; });

// A JSON line of exactly `bytes` bytes (line feed not counted) recording `cwd`.
std::string line_of(std::size_t bytes, const std::string& cwd) {
    // The padding fills what head and tail leave: for "/long" they take 22 and 2 bytes, so a line
    // of 100 gets 76 x's. A size below head plus tail would wrap around in the unsigned
    // subtraction.
    const std::string head = "{\"cwd\":\"" + cwd + "\",\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// A session line of gigabytes must not take as much memory: one longer than the bound is passed
// over, whatever it holds, and the reading goes on at the next line.
TEST(ReadSessionCwdFile, ALineLongerThanTheBoundIsPassedOver) {
    const std::size_t bound = max_session_line_bytes;
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> cwd;
    } cases[] = {
        {"over_the_bound", line_of(bound + 1, "/long") + "\n{\"cwd\":\"/next\"}\n", "/next"},
        {"at_the_bound", line_of(bound, "/whole") + "\n{\"cwd\":\"/next\"}\n", "/whole"},
        {"over_the_bound_with_invalid_utf8",
         line_of(bound + 10, "/long") + "\xff\r\n{\"cwd\":\"/next\"}\n", "/next"},
        {"over_the_bound_without_a_line_feed", line_of(3 * bound, "/long"), std::nullopt},
        {"counts_as_a_line", lines_then(199, line_of(bound + 1, "/long") + "\n{\"cwd\":\"/h\"}\n"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases share one test, so the trace tells which of them failed.
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder / "s.jsonl", c.text);
        EXPECT_EQ(read_session_cwd(folder / "s.jsonl"), c.cwd);
    }
}

TEST(ReadSessionCwdFile, AFileThatCannotBeOpenedAnswersNone) {
    TempFolder folder;
    EXPECT_EQ(read_session_cwd(folder / "missing.jsonl"), std::nullopt);
    // A folder differs from a missing file: Linux lets it be opened for reading and fails at the
    // first read, and that has to give none as well.
    EXPECT_EQ(read_session_cwd(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace kelvo::test
