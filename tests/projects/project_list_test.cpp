/*
 * Runs list_projects, and the projects command, against a fake gh, a fake server and a temporary
 * home. Without a signed-in account no repositories are asked for. Records in sites.json have
 * former addresses rewritten and saved even if the repository request then fails; otherwise they
 * are joined to GitHub's list by owner and name. The current project comes from the newest local
 * sessions and is answered only when the list holds it. Tests put records, repositories and
 * sessions in place first, then make the call and check the answer, the requests or the saved
 * file.
 */
#include "projects/project_list.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "fakes/command_calls.h"
#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/fake_server.h"
#include "fakes/fake_user_repos.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "github/account.h"
#include "github/github_fixture.h"
#include "projects/projects_commands.h"
#include "projects_fixture.h"
#include "sites/site_records.h"

namespace kelvo {

void PrintTo(const ProjectEntry& entry, std::ostream* out) {
    *out << fmt::format("{}/{} private={} pushed_at={} address={} password={} manual={}",
                        entry.owner, entry.name, entry.is_private, entry.pushed_at,
                        entry.address.value_or("<null>"), entry.password.value_or("<null>"),
                        entry.manual);
}

namespace test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The signed-in account comes from the application's own gh, as in the program; the sites'
// address settings are the test's own.
class ListProjects : public testing::Test {
protected:
    // The fakes are installed before the server starts, and the settings are taken from it
    // afterwards. gh_path needs those settings, so the fake gh comes later still. The same
    // own-token must be both in gh's stored file and known to the fake GitHub, which ties it to
    // the login ann.
    ListProjects() {
        github.install_accounts(server);
        user_repos.install(server, github);
        server.start();
        settings = FakeGitHub::settings_for(server);
        settings.former_service_base = "https://old.test";
        settings.sites_domain = "sites.test";
        write_fake_gh(gh_path(settings, data));
        write_gh_token(data / "github", settings.github_host, "own-token");
        github.add_token("own-token", {.login = "ann"});
    }

    Result<ProjectList> list() { return list_projects(settings, data, options, where); }

    std::vector<RecordedRequest> repo_requests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.path.starts_with("/user/repos")) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Takes raw text rather than records, so that a test can also store broken JSON.
    void write_sites(std::string_view text) { write_text(data / "sites.json", text); }

    // A checkout of owner/name and a session file modified at `seconds` whose folder is `cwd`
    // below the checkout.
    void session_in(const std::string& owner_and_name, std::int64_t seconds,
                    const std::string& cwd = "") {
        const fs::path checkout = root / "work" / owner_and_name;
        make_checkout(checkout, owner_and_name);
        write_session(home / ".claude/projects" / fmt::format("s{}.jsonl", seconds),
                      cwd.empty() ? checkout : checkout / cwd, seconds);
    }
    // Writes a session with any text, under .codex rather than .claude, so a test can have files
    // from both places ranked together by time. The time is set after the write, because writing
    // the file would move it to now.
    void session_without_folder(std::int64_t seconds, std::string_view text) {
        const fs::path file =
            home / ".codex/sessions/2025/01/01" / fmt::format("{}.jsonl", seconds);
        write_text(file, text);
        set_modified(file, seconds);
    }

    // Comes first because members below build their paths from it; it is also destroyed last,
    // after they are done with it.
    TempFolder root;
    ScopedEnv home_env{"HOME", (root / "home").string()};
    ScopedEnv config_env{"GH_CONFIG_DIR", std::nullopt};
    FakeGhControl control{root / "control"};
    FakeServer server;
    FakeGitHub github;
    FakeUserRepos user_repos;
    Settings settings;
    fs::path home = root / "home";
    fs::path data = root / "data";
    // A fresh search keeps the machine's own gh installations out of it.
    GitHubOptions options{.fresh = true, .home = root / "home"};
    LocalSearch where{.home = root / "home", .host = "github.com"};
};

// Gives owner/name in list order, so one comparison checks both which entries were kept and their
// order.
std::vector<std::string> keys(const ProjectList& list) {
    std::vector<std::string> found;
    for (const auto& entry : list.projects) {
        found.push_back(entry.owner + "/" + entry.name);
    }
    return found;
}

TEST_F(ListProjects, AsksForOnePageAndKeepsWhatTheUserMayPushToInGitHubsOrder) {
    // Only two entries are dropped: the one whose push is the boolean false and the one whose
    // archived is the boolean true. A null, a string such as "no" or "true", or a permissions
    // value that is no object does not count against a repository, so it stays.
    user_repos.set_list(json::array({
        FakeUserRepos::repo("ann", "newest", "2025-03-03T00:00:00Z", {{"private", true}}),
        FakeUserRepos::repo("ann", "read-only", "2025-03-02T00:00:00Z",
                            {{"permissions", {{"push", false}}}}),
        FakeUserRepos::repo("ann", "archived", "2025-03-01T00:00:00Z", {{"archived", true}}),
        FakeUserRepos::repo("org", "no-permissions", "2025-02-01T00:00:00Z",
                            {{"permissions", nullptr}}),
        FakeUserRepos::repo("org", "push-not-boolean", "", {{"permissions", {{"push", "no"}}}}),
        FakeUserRepos::repo("org", "archived-not-boolean", "2025-01-01T00:00:00Z",
                            {{"archived", "true"}, {"pushed_at", nullptr}}),
        FakeUserRepos::repo("org", "permissions-not-object", "", {{"permissions", false}}),
    }));

    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->login, "ann");
    EXPECT_EQ(keys(*answer),
              (std::vector<std::string>{"ann/newest", "org/no-permissions", "org/push-not-boolean",
                                        "org/archived-not-boolean", "org/permissions-not-object"}));
    EXPECT_TRUE(answer->projects[0].is_private);
    EXPECT_FALSE(answer->projects[1].is_private);
    EXPECT_EQ(answer->projects[0].pushed_at, "2025-03-03T00:00:00Z");
    // Index 3 is org/archived-not-boolean, as the two dropped entries leave no gaps; its null
    // pushed_at becomes empty text.
    EXPECT_EQ(answer->projects[3].pushed_at, "");

    EXPECT_EQ(user_repos.targets(),
              std::vector<std::string>{"/user/repos?sort=pushed&per_page=100&affiliation=owner,"
                                       "collaborator,organization_member"});
    const auto requests = repo_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer own-token");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
}

TEST_F(ListProjects, JoinsCloudRecordsIgnoringCaseAndLeavesOthersOut) {
    // Two cloud records match ann/blog when case is ignored, and the first wins: pw-1 and manual
    // true, not the address of "later". The ann/shop record has cloud false, so its address,
    // password and manual flag must not reach the entry.
    write_sites(R"([
        {"repo":"ANN/Blog","project":"blog","address":"https://blog.sites.test","password":"pw-1",
         "commit":null,"failed":null,"cloud":true,"manual":true},
        {"repo":"ann/blog","project":"later","address":"https://later.sites.test","password":null,
         "commit":null,"failed":null,"cloud":true,"manual":false},
        {"repo":"ann/shop","project":"shop","address":"https://shop.sites.test","password":"x",
         "commit":null,"failed":null,"cloud":false,"manual":true}
    ])");
    // The times rise from t1 to t3, yet the result keeps this order: entries are not sorted again
    // by pushed_at.
    user_repos.set_list(json::array({FakeUserRepos::repo("ann", "blog", "t1"),
                                     FakeUserRepos::repo("ann", "shop", "t2"),
                                     FakeUserRepos::repo("ann", "notes", "t3")}));

    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->projects,
              (std::vector<ProjectEntry>{
                  {"ann", "blog", false, "t1", "https://blog.sites.test", "pw-1", true},
                  {"ann", "shop", false, "t2", std::nullopt, std::nullopt, false},
                  {"ann", "notes", false, "t3", std::nullopt, std::nullopt, false}}));
}

struct RewriteCase {
    const char* test_name;
    const char* project;
    const char* stored;
    const char* shown;  // and stored afterwards
};

void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.test_name;
}

class FormerAddresses : public ListProjects, public testing::WithParamInterface<RewriteCase> {};

TEST_P(FormerAddresses, AreRewrittenToTheSubDomainAndSavedFirst) {
    const RewriteCase& c = GetParam();
    write_sites(fmt::format(R"([{{"repo":"ann/blog","project":"{}","address":"{}","password":null,)"
                            R"("commit":"abc","failed":null,"cloud":true,"manual":false}}])",
                            c.project, c.stored));
    user_repos.set_list(json::array({FakeUserRepos::repo("ann", "blog", "t1")}));

    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    ASSERT_EQ(answer->projects.size(), 1u);
    EXPECT_EQ(answer->projects[0].address, c.shown);
    // Reading the file again shows that the rewrite was saved, not just shown in the answer; the
    // commit abc checks that the save did not lose it.
    const auto stored = load_sites(data);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].address, c.shown);
    EXPECT_EQ(stored[0].commit, "abc");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormerAddresses,
    testing::Values(
        RewriteCase{"former_form", "blog", "https://old.test/s/blog", "https://blog.sites.test"},
        RewriteCase{"trailing_slashes", "blog", "https://old.test/s/blog///",
                    "https://blog.sites.test"},
        RewriteCase{"other_site_name", "blog", "https://old.test/s/other",
                    "https://old.test/s/other"},
        RewriteCase{"letter_case_differs", "blog", "https://OLD.test/s/blog",
                    "https://OLD.test/s/blog"},
        RewriteCase{"deeper_path", "blog", "https://old.test/s/blog/index.html",
                    "https://old.test/s/blog/index.html"},
        RewriteCase{"new_form_kept", "blog", "https://blog.sites.test", "https://blog.sites.test"}),
    [](const auto& info) { return info.param.test_name; });

TEST_F(ListProjects, TheRewriteStandsWhenGitHubThenFails) {
    write_sites(R"([{"repo":"ann/blog","project":"blog","address":"https://old.test/s/blog/",)"
                R"("password":null,"commit":null,"failed":null,"cloud":true,"manual":false},)"
                R"({"repo":"ann/off","project":"off","address":"https://old.test/s/off",)"
                R"("password":null,"commit":null,"failed":null,"cloud":false,"manual":false}])");
    // The repository request fails after the records were handled, so the rewrite must already be
    // on disk when the error is returned.
    user_repos.set_answer(502, "upstream down");

    const auto answer = list();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("github-failed", "502 Bad Gateway upstream down"));
    // The file as written: a record with "cloud" false is left out of every reading of it.
    const auto stored = json::parse(std::ifstream(data / "sites.json"));
    ASSERT_EQ(stored.size(), 2u);
    const auto blog = std::find_if(stored.begin(), stored.end(),
                                   [](const json& site) { return site["repo"] == "ann/blog"; });
    const auto off = std::find_if(stored.begin(), stored.end(),
                                  [](const json& site) { return site["repo"] == "ann/off"; });
    ASSERT_NE(blog, stored.end());
    ASSERT_NE(off, stored.end());
    EXPECT_EQ((*blog)["address"], "https://blog.sites.test");
    EXPECT_EQ((*off)["address"], "https://old.test/s/off");  // a record that counts as absent
    EXPECT_EQ(load_sites(data).size(), 1u);
}

TEST_F(ListProjects, ABrokenRecordFileCountsAsNoRecords) {
    // Text cut off in the middle is not valid JSON; the listing must still succeed, just without
    // an address.
    write_sites("[{\"repo\":");
    user_repos.set_list(json::array({FakeUserRepos::repo("ann", "blog", "t1")}));
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    ASSERT_EQ(answer->projects.size(), 1u);
    EXPECT_EQ(answer->projects[0].address, std::nullopt);
}

TEST_F(ListProjects, WithoutAnAccountAnswersSignedOutWithoutDetailAndAsksNothing) {
    // The constructor has already stored a token, so being signed out takes removing its file.
    fs::remove(gh_token_file(data / "github", settings.github_host));
    const auto answer = list();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("github-signed-out"));
    // The account is checked before the repository request, so the server must have seen none.
    EXPECT_TRUE(repo_requests().empty());
}

TEST_F(ListProjects, AnAnswerThatIsNotJsonIsANetworkProblem) {
    // Status 200 with a body that cannot be parsed. Only the code is compared, which leaves the
    // detail free to change.
    user_repos.set_answer(200, "<html>");
    const auto answer = list();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "network");
}

TEST_F(ListProjects, AJsonValueOtherThanAnArrayGivesNoRepositories) {
    // This body parses, so it is no error, but an object gives no repositories. The session of
    // ann/blog cannot become the current project, as nothing is listed to match it.
    user_repos.set_answer(200, R"({"message":"odd"})");
    session_in("ann/blog", 100);
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_TRUE(answer->projects.empty());
    EXPECT_EQ(answer->current, std::nullopt);
}

TEST_F(ListProjects, TheCurrentProjectKeepsTheRemotesSpelling) {
    user_repos.set_list(json::array(
        {FakeUserRepos::repo("ann", "other", "t1"), FakeUserRepos::repo("ann", "blog", "t2")}));
    session_in("ANN/Blog", 200, "site/pages/missing");  // the folder need not exist
    session_in("ann/other", 100);
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    // The list spells it ann/blog and the match ignores case, but the answer takes the remote's
    // ANN/Blog. Its folder site/pages/missing is absent and the session still counts, whereas
    // find_project_folder passes over such a session.
    EXPECT_EQ(answer->current, "ANN/Blog");
}

TEST_F(ListProjects, TheNewestRemoteDecidesEvenWhenItIsNotListed) {
    user_repos.set_list(json::array({FakeUserRepos::repo("ann", "blog", "t1")}));
    session_in("ann/blog", 100);
    session_in("someone/else", 200);
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    // The session at 200 has a GitHub remote, so the search stops there although someone/else is
    // not listed; it does not go on to ann/blog at 100.
    EXPECT_EQ(answer->current, std::nullopt);
}

struct FiveCase {
    const char* test_name;
    // Number of newer files put before the listed repository's session: with 4 that session is the
    // fifth read, with 5 it would be the sixth.
    int sessions_without_remote;
    std::optional<std::string> current;
};

void PrintTo(const FiveCase& c, std::ostream* out) {
    *out << c.test_name;
}

class CurrentProjectLimit : public ListProjects, public testing::WithParamInterface<FiveCase> {};

// Newer session files without a working folder, or whose folder has no GitHub remote, are passed
// over; the listed repository's session comes after them.
TEST_P(CurrentProjectLimit, AtMostFiveSessionFilesAreRead) {
    user_repos.set_list(json::array({FakeUserRepos::repo("ann", "blog", "t1")}));
    session_in("ann/blog", 100);
    fs::create_directories(root / "plain-folder");
    for (int i = 1; i <= GetParam().sessions_without_remote; ++i) {
        // Odd numbers name an existing folder without a remote and even ones no folder at all, so
        // both kinds are shown to use up the five reads. Times start at 101, so each file is newer
        // than the listed session at 100.
        session_without_folder(100 + i, i % 2 == 0 ? "{\"type\":\"no folder\"}\n"
                                                   : fmt::format("{{\"cwd\":\"{}\"}}\n",
                                                                 (root / "plain-folder").string()));
    }
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->current, GetParam().current);
}

INSTANTIATE_TEST_SUITE_P(Cases, CurrentProjectLimit,
                         testing::Values(FiveCase{"first", 0, "ann/blog"},
                                         FiveCase{"fifth", 4, "ann/blog"},
                                         FiveCase{"sixth", 5, std::nullopt}),
                         [](const auto& info) { return info.param.test_name; });

TEST_F(ListProjects, AnEmptyListHasNoCurrentProject) {
    // The session alone would point to ann/blog, but without a set_list call the fake lists no
    // repositories, so there is none to match.
    session_in("ann/blog", 100);
    const auto answer = list();
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_TRUE(answer->projects.empty());
    EXPECT_EQ(answer->current, std::nullopt);
}

// The command as the page calls it: its answer text, key by key, nulls written out.
TEST_F(ListProjects, TheCommandAnswersTheExactJsonText) {
    write_sites(R"([{"repo":"ann/blog","project":"blog","address":"https://blog.sites.test",)"
                R"("password":"p\"w","commit":null,"failed":null,"cloud":true,"manual":true}])");
    user_repos.set_list(json::array({
        FakeUserRepos::repo("ann", "blog", "2025-03-03T10:00:00Z", {{"private", true}}),
        FakeUserRepos::repo("ann", "notes", "2025-01-01T10:00:00Z"),
    }));
    session_in("ann/notes", 100);

    CommandTable table;
    register_projects_commands(table, settings, options, ProjectsOptions{.home = home});
    RecordingApp app;
    const auto answer = call_body(table, "projects", app, data);
    ASSERT_TRUE(answer) << to_string(answer.error());
    // The text is compared whole, so the order of the keys, the explicit nulls and the escaped
    // quote in the password are all fixed here; adding or moving a key breaks this test.
    EXPECT_EQ(answer->dump(),
              R"({"login":"ann","current":"ann/notes","projects":[)"
              R"({"owner":"ann","name":"blog","private":true,"pushed_at":"2025-03-03T10:00:00Z",)"
              R"("address":"https://blog.sites.test","password":"p\"w","manual":true},)"
              R"({"owner":"ann","name":"notes","private":false,"pushed_at":"2025-01-01T10:00:00Z",)"
              R"("address":null,"password":null,"manual":false}]})");

    const auto spec = table.find("projects");
    // Ends the test on a missing command, because the checks below read through spec.
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->run_as, RunAs::task);
    EXPECT_EQ(spec->data_folder, DataFolder::needed);
    EXPECT_TRUE(spec->arguments.empty());
}

TEST_F(ListProjects, TheCommandAnswersAnEmptyListAsAnEmptyArray) {
    // Registers the same token again, now without a login, in place of ann from the constructor;
    // the answer then has an empty login instead of an error.
    github.add_token("own-token", {.login = std::nullopt});
    CommandTable table;
    register_projects_commands(table, settings, options, ProjectsOptions{.home = home});
    RecordingApp app;
    const auto answer = call_body(table, "projects", app, data);
    ASSERT_TRUE(answer) << to_string(answer.error());
    // No repositories must give [] rather than null, while the missing current project is written
    // as null.
    EXPECT_EQ(answer->dump(), R"({"login":"","current":null,"projects":[]})");
}

}  // namespace
}  // namespace test
}  // namespace kelvo
