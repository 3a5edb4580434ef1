// The fake GitHub's Actions, which the publishing tests lean on: it must run what GitHub would
// run, and only that, and vouch for each run's own repository alone.
#include "fakes/fake_actions.h"

#include <gtest/gtest.h>

#include "fakes/fake_workflow.h"
#include "github/workflow_file.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Each row asks one branch against a whole pattern list. The rows with two patterns show that an
// exclusion takes a branch back out: "**" lets in both dev and main, then "!main" drops main. A
// backslash makes the next character plain, so "\!main" is no exclusion but matches a branch of
// that name.
TEST(FakeWorkflowFilters, FollowGitHubsPatterns) {
    const struct {
        std::vector<std::string> patterns;
        std::string branch;
        bool matches;
    } cases[] = {
        {{"main"}, "main", true},
        {{"main"}, "main2", false},
        // Unescaped, "+" repeats the character before it.
        {{"release+1"}, "release+1", false},
        {{"release+1"}, "releaseee1", true},
        {{"release\\+1"}, "release+1", true},
        {{"feature/*"}, "feature/a", true},
        {{"feature/*"}, "feature/a/b", false},
        {{"feature/**"}, "feature/a/b", true},
        {{"**", "!main"}, "main", false},
        {{"**", "!main"}, "dev", true},
        {{"\\!main"}, "!main", true},
        {{"v[0-9].x"}, "v2.x", true},
        {{"a.b"}, "axb", false},
    };
    // EXPECT rather than ASSERT, so one wrong row doesn't hide the rows after it. The message
    // names the first pattern alone, which needs a list that isn't empty.
    for (const auto& c : cases) {
        EXPECT_EQ(filters_match(c.patterns, c.branch), c.matches)
            << c.patterns.front() << " / " << c.branch;
    }
}

// Joins a fake GitHub holding two repositories to a fake service on a server of its own. A commit
// in a test sets off the workflow, whose log and conclusion the test then reads.
class FakeActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        repos.install();
        github_server.start();
        service_server.start();
        actions.trusted_by(service);
        service.accept_user_token("user-token", "octocat");
        settings.service_base = service_server.url();
        // The page holds the repository's name, so a step can tell whose files were checked out:
        // repository one gives "<p>one</p>".
        for (const auto& [id, name] : {std::pair(1, "one"), std::pair(2, "two")}) {
            repos.add_repo({.id = static_cast<std::uint64_t>(id),
                            .owner = "octocat",
                            .name = name,
                            .default_branch = "main",
                            .is_private = false,
                            .files = {{"index.html", std::string("<p>") + name + "</p>"}}});
        }
        // The site of repository one, as the application registers it.
        httplib::Client client(service_server.url());
        // This ties site-one to repository id 1. Nothing ties a site to repository two, which is
        // why a publish from there can be refused.
        const auto answer =
            client.Post("/api/sites/site-one/setup", {{"Authorization", "Bearer user-token"}},
                        R"({"password": null, "repoId": 1})", "application/json");
        // The answer is tested before its status is read, as a request that failed has none. A
        // fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // Commits the workflow to main, waits until the actions are idle and returns the first run
    // listed. Callers commit once to a repository, so that is the run they caused. With no run it
    // gives an empty Run, as front() on an empty list is undefined.
    FakeGitHubRepos::Run commit_workflow(const std::string& name, const std::string& text) {
        repos.commit("octocat", name, "main", ".github/workflows/kelvopost.yml", text);
        EXPECT_TRUE(actions.wait_idle(std::chrono::seconds(60)));
        const auto runs = repos.runs("octocat", name);
        return runs.empty() ? FakeGitHubRepos::Run{} : runs.front();
    }

    // The order of these members matters: repos takes github_server, and actions takes both, so
    // each must be declared after what it refers to. Destruction then goes the other way round.
    FakeServer github_server;
    FakeGitHubRepos repos{github_server};
    FakeActions actions{github_server, repos, {.status_pause = std::chrono::milliseconds(1)}};
    FakeServer service_server;
    FakeService service{service_server};
    Settings settings;
};

TEST_F(FakeActionsTest, AnIdentityTokenPublishesOnlyItsOwnRepositorysSite) {
    const auto workflow =
        render_workflow(settings, "main", "site-one", service.site_url("site-one")).value();
    // The same text goes to both repositories, so the repository alone makes the difference. Two
    // goes first: after a publish from one, the check that the site is still unpublished would
    // tell nothing.
    const auto other = commit_workflow("two", workflow);
    EXPECT_EQ(other.status, "completed");
    EXPECT_EQ(other.conclusion, "failure");
    EXPECT_NE(actions.log(other.id).find("Kelvopost answered 409"), std::string::npos)
        << actions.log(other.id);
    EXPECT_FALSE(service.site("site-one")->published);

    const auto own = commit_workflow("one", workflow);
    EXPECT_EQ(own.conclusion, "success") << actions.log(own.id);
    // Ties the run to the commit just made.
    EXPECT_EQ(own.head_sha, repos.branch_head("octocat", "one", "main"));
    EXPECT_TRUE(service.site("site-one")->published);
    EXPECT_NE(actions.log(own.id).find("Online: " + service.site_url("site-one")),
              std::string::npos);
}

TEST_F(FakeActionsTest, OnlyAWorkflowThatAnswersTheEventRuns) {
    // The branch filter names another branch: GitHub makes no run of the push.
    const auto elsewhere =
        render_workflow(settings, "release+1", "site-one", "https://a.test").value();
    repos.commit("octocat", "one", "main", ".github/workflows/kelvopost.yml", elsewhere);
    // Without this wait, an empty list of runs could just mean that the push had not been handled
    // yet.
    ASSERT_TRUE(actions.wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(repos.runs("octocat", "one").empty());

    // Without a dispatch trigger, a dispatch is refused.
    repos.commit("octocat", "two", "main", ".github/workflows/kelvopost.yml",
                 "on:\n  push:\n    branches: [other]\njobs: {}\n");
    httplib::Client client(github_server.url());
    // The push filter names "other", so the commit to main makes no run either, and the list must
    // still be empty after the refused dispatch.
    const auto refused =
        client.Post("/repos/octocat/two/actions/workflows/kelvopost.yml/dispatches",
                    {{"Authorization", "Bearer t"}}, R"({"ref": "main"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    EXPECT_TRUE(repos.runs("octocat", "two").empty());
}

TEST_F(FakeActionsTest, AFileGitHubCannotReadFailsItsRun) {
    // The list after "jobs" is never closed, so the text isn't YAML at all. Unlike a filter that
    // doesn't match, which leaves no run, this must leave a failed run with the reason in its log.
    const auto run = commit_workflow("one", "on: [push]\njobs: [not, a, mapping\n");
    EXPECT_EQ(run.conclusion, "failure");
    EXPECT_NE(actions.log(run.id).find("not valid"), std::string::npos) << actions.log(run.id);
}

// Unquoted 0x10 is a YAML number and reaches the step as 16, the quoted one stays text, and null
// becomes an empty value. GitHub's shell stops a step at its first failing command, so a
// successful run vouches for each test line.
TEST_F(FakeActionsTest, StepsGetTheirEnvironmentAsGitHubReadsIt) {
    const auto run = commit_workflow("one", R"yaml(on: push
permissions:
  id-token: write
jobs:
  show:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - env:
          PLAIN: 0x10
          QUOTED: "0x10"
          NOTHING: null
        run: |
          test "$PLAIN" = 16
          test "$QUOTED" = 0x10
          test -z "$NOTHING"
          test -d "$RUNNER_TEMP"
          test "$(cat index.html)" = "<p>one</p>"
          test -n "$ACTIONS_ID_TOKEN_REQUEST_TOKEN"
          echo "user: ${USER:-none}"
)yaml");
    EXPECT_EQ(run.conclusion, "success") << actions.log(run.id);
    // USER falls back to "none" when unset or empty, which shows that the environment of the
    // machine running the tests doesn't reach the step.
    EXPECT_NE(actions.log(run.id).find("user: none"), std::string::npos) << actions.log(run.id);
}

}  // namespace
}  // namespace kelvo::test
