/*
 * Checks how find_project_folder picks the local checkout of a GitHub repository. Each test builds
 * checkouts and session files in a temporary folder, then asks for an owner and name. Session
 * files below home are tried first, newest first, and the working folder written in one leads up
 * to its checkout; a set of developer folders below home comes after that. With no match in
 * either, the answer is nullopt.
 */
#include "projects/project_folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fakes/temp_folder.h"
#include "projects_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class FindProjectFolder : public testing::Test {
protected:
    TempFolder root;
    fs::path home = root / "home";
    LocalSearch where{.home = home, .host = "github.com"};

    // Writes a session file that names cwd as its working folder. The name is relative to
    // .claude/projects and may hold subfolders; a larger seconds value means a newer session.
    void session(const std::string& name, const fs::path& cwd, std::int64_t seconds) {
        write_session(home / ".claude/projects" / name, cwd, seconds);
    }
    std::optional<fs::path> find(std::string_view owner = "Ann", std::string_view name = "Blog") {
        return find_project_folder(where, owner, name);
    }
};

TEST_F(FindProjectFolder, ASessionInASubfolderAnswersTheCheckoutsTopFolder) {
    make_checkout(root / "work/blog", "Ann/Blog");
    fs::create_directories(root / "work/blog/site/pages");
    session("-work-blog/1.jsonl", root / "work/blog/site/pages", 100);
    EXPECT_EQ(find(), root / "work/blog");
}

TEST_F(FindProjectFolder, TheNewestMatchingSessionWinsAndCaseIsIgnored) {
    make_checkout(root / "old-copy", "ann/blog");
    make_checkout(root / "new-copy", "ANN/BLOG");
    make_checkout(root / "other", "Ann/Other");
    // From newest to oldest: 300 belongs to another repository and is skipped, 200 matches as
    // ANN/BLOG and wins, 100 would match too but comes later.
    session("a/old.jsonl", root / "old-copy", 100);
    session("b/new.jsonl", root / "new-copy", 200);
    session("c/newest-other.jsonl", root / "other", 300);
    EXPECT_EQ(find("Ann", "Blog"), root / "new-copy");
}

TEST_F(FindProjectFolder, ASessionFolderThatIsGoneIsPassedOver) {
    make_checkout(root / "kept", "Ann/Blog");
    make_checkout(root / "gone", "Ann/Blog");
    fs::remove_all(root / "gone");
    // The newer sessions worked in places of another checkout of the same repository that are no
    // folders now: one was deleted, one is a file. Walking up from either would reach that
    // checkout; only the older session's folder still exists.
    make_checkout(root / "moved", "Ann/Blog");
    write_text(root / "moved/notes.md", "a file, not a folder");
    session("a/new.jsonl", root / "gone", 200);
    session("b/newer.jsonl", root / "moved/deleted-pages", 300);
    session("c/newest.jsonl", root / "moved/notes.md", 400);
    session("d/old.jsonl", root / "kept", 100);
    // The sessions at 400, 300 and 200 are passed over without ending the search, which goes on to
    // 100.
    EXPECT_EQ(find(), root / "kept");
}

TEST_F(FindProjectFolder, CodexSessionsDeepInDateFoldersCount) {
    make_checkout(root / "blog", "Ann/Blog");
    const fs::path file = home / ".codex/sessions/2025/06/01/rollout-1.jsonl";
    // The doubled braces are fmt's escapes for single ones. The working folder sits inside payload
    // here, and three date folders lie between sessions and the file.
    write_text(file, fmt::format("{{\"type\":\"session_meta\",\"payload\":{{\"cwd\":\"{}\"}}}}\n",
                                 (root / "blog").string()));
    EXPECT_EQ(find(), root / "blog");
}

TEST_F(FindProjectFolder, ASessionFolderDeeperThanItsDepthIsNotSearched) {
    make_checkout(root / "blog", "Ann/Blog");
    // Three folders below .claude/projects is too deep, though the same depth is reached under
    // .codex/sessions: each place has its own limit.
    session("a/b/c/too-deep.jsonl", root / "blog", 100);
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(FindProjectFolder, ALinkedSessionFolderIsNotFollowed) {
    make_checkout(root / "blog", "Ann/Blog");
    // One folder deep is within reach, so only the link keeps this otherwise matching session out.
    write_session(root / "elsewhere/s.jsonl", root / "blog", 100);
    fs::create_directories(home / ".claude/projects");
    fs::create_directory_symlink(root / "elsewhere", home / ".claude/projects/linked");
    EXPECT_EQ(find(), std::nullopt);
}

struct LimitCase {
    // Also the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* test_name;
    int target_position;  // 1 = the newest of 250 session files
    bool found;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.test_name;
}

class SessionLimit : public FindProjectFolder, public testing::WithParamInterface<LimitCase> {};

// The other sessions name a checkout of another repository; only the position of the one that
// names the wanted repository decides whether it is read at all.
TEST_P(SessionLimit, OnlyThe200NewestSessionFilesAreOpened) {
    make_checkout(root / "blog", "Ann/Blog");
    make_checkout(root / "other", "Ann/Other");
    for (int position = 1; position <= 250; ++position) {
        const bool target = position == GetParam().target_position;
        // Position 1 gets time 9999 and position 250 gets 9750, so a lower position is newer. The
        // remainder by 7 scatters neighbours over folders p0 to p6, so the 200 newest must be
        // picked across the folders, not within each.
        session(fmt::format("p{}/s{}.jsonl", position % 7, position),
                root / (target ? "blog" : "other"), 10'000 - position);
    }
    EXPECT_EQ(find().has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Positions, SessionLimit,
                         testing::Values(LimitCase{"newest", 1, true},
                                         LimitCase{"at_200", 200, true},
                                         LimitCase{"at_201", 201, false},
                                         LimitCase{"oldest", 250, false}),
                         [](const auto& info) { return info.param.test_name; });

TEST_F(FindProjectFolder, DeveloperFoldersAreSearchedTwoLevelsDeep) {
    // clients/blog is two levels below code and is found; clients/deeper/other is three levels
    // below and is not.
    make_checkout(home / "code/clients/blog", "Ann/Blog");
    make_checkout(home / "code/clients/deeper/other", "Ann/Other");
    EXPECT_EQ(find("ann", "blog"), home / "code/clients/blog");
    EXPECT_EQ(find("Ann", "Other"), std::nullopt);
}

TEST_F(FindProjectFolder, DeveloperFoldersGoInTheirOrder) {
    make_checkout(home / "dev/blog", "Ann/Blog");
    make_checkout(home / "Projects/blog", "Ann/Blog");
    make_checkout(home / "Veduzodezud/blog", "Ann/Blog");
    // Veduzodezud outranks Projects, which outranks dev; an alphabetical search would not put it
    // first.
    EXPECT_EQ(find(), home / "Veduzodezud/blog");
    fs::remove_all(home / "Veduzodezud");
    EXPECT_EQ(find(), home / "Projects/blog");
}

TEST_F(FindProjectFolder, ALinkedCheckoutInADeveloperFolderIsFound) {
    make_checkout(root / "disk/blog", "Ann/Blog");
    fs::create_directories(home / "Projects");
    fs::create_directory_symlink(root / "disk/blog", home / "Projects/blog-link");
    // The answer is the link's own path, not the disk/blog folder it points to. Links count here,
    // unlike among the session folders.
    EXPECT_EQ(find(), home / "Projects/blog-link");
}

TEST_F(FindProjectFolder, ASessionMatchComesBeforeTheDeveloperFolders) {
    make_checkout(home / "Projects/blog", "Ann/Blog");
    make_checkout(root / "work/blog", "Ann/Blog");
    session("s/1.jsonl", root / "work/blog", 100);
    EXPECT_EQ(find(), root / "work/blog");
}

TEST_F(FindProjectFolder, SessionsOfOtherRepositoriesFallBackToTheDeveloperFolders) {
    make_checkout(home / "GitHub/blog", "Ann/Blog");
    make_checkout(root / "other", "Ann/Other");
    session("s/1.jsonl", root / "other", 100);
    // A session of another repository does not end the search.
    EXPECT_EQ(find(), home / "GitHub/blog");
}

TEST_F(FindProjectFolder, NothingAnywhereAnswersNone) {
    fs::create_directories(home);
    EXPECT_EQ(find(), std::nullopt);
    // A home that does not exist must give nullopt too, not an exception.
    EXPECT_EQ(
        find_project_folder({.home = root / "no-such-home", .host = "github.com"}, "Ann", "Blog"),
        std::nullopt);
}

}  // namespace
}  // namespace kelvo::test
