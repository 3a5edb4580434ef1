/*
 * Runs publish_via_pull_request against a fake GitHub with a protected main branch, then checks
 * the requests sent, the progress events and the state of the repository. The route puts the
 * branch kelvopost at main's head, writes the workflow file there, opens a pull request or finds
 * the open one, and tries to merge it. If the merge is blocked, it asks the user to approve and
 * polls until the pull request is merged or closed or the limit passes. The result is true after a
 * merge, false when the file was already there, and a problem otherwise. Where a test needs a
 * user, a second thread waits for the progress event before it acts.
 */
#include "github/pull_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/recording_app.h"
#include "github/workflow_file.h"
#include "repo_fixture.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PullRequestRoute : public RepoSideTest {
protected:
    // Protects main for every test here. Tests that add the repository anew protect it again
    // themselves.
    PullRequestRoute() { github.protect_branch("octocat", "site", "main"); }

    Result<bool> publish() {
        return publish_via_pull_request(app, settings, account, site_repo(), text, waits);
    }

    // Reads the methods from the logged merge requests, in the order sent. Other PUT requests are
    // passed over by their path. The log runs on until it is cleared, so a test that publishes in
    // rounds clears it between them.
    std::vector<std::string> merge_methods_tried() const {
        std::vector<std::string> methods;
        for (const auto& request : requests("PUT")) {
            if (request.path.ends_with("/merge")) {
                methods.push_back(json::parse(request.body).at("merge_method"));
            }
        }
        return methods;
    }

    // Payloads are kept as raw text, so comparisons with them depend on the order of the JSON keys
    // too.
    std::vector<std::string> progress() const {
        std::vector<std::string> seen;
        for (const auto& event : app.events()) {
            EXPECT_EQ(event.name, "progress");
            seen.push_back(event.payload);
        }
        return seen;
    }

    RecordingApp app;
    // Short enough that a test of the time limit ends after half a second. Tests in which a user
    // acts raise the limit to 30 seconds, so a slow machine doesn't run into it.
    MergeWaits waits{.interval = 50ms, .limit = 500ms};
    std::string text = "name: Kelvopost\non: push\n";
    const std::string path = ".github/workflows/kelvopost.yml";
};

TEST_F(PullRequestRoute, MergesItselfWhenAllowedAndSendsNoProgress) {
    // Read before publishing, since the merge moves main. The new branch must start from this
    // commit.
    const auto head = *github.branch_head("octocat", "site", "main");
    const auto merged = publish();
    ASSERT_TRUE(merged) << to_string(merged.error());
    EXPECT_TRUE(*merged);
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);
    EXPECT_EQ(merge_methods_tried(), std::vector<std::string>{"squash"});
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(github.branch_head("octocat", "site", "kelvopost").has_value())
        << "branch deleted";

    const auto pulls = github.pulls("octocat", "site");
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].title, "Add Kelvopost");
    EXPECT_EQ(pulls[0].head, "kelvopost");
    EXPECT_EQ(pulls[0].base, "main");
    EXPECT_EQ(
        pulls[0].body,
        "Puts the site online after every change to this branch, with GitHub Actions "
        "(`.github/workflows/kelvopost.yml`). Added by the Kelvopost app; merge it to start.");
    // The merge's push starts the workflow.
    EXPECT_EQ(github.runs("octocat", "site").size(), 1u);

    const auto made = requests("POST").at(0);
    EXPECT_EQ(made.path, "/repos/octocat/site/git/refs");
    EXPECT_EQ(json::parse(made.body), (json{{"ref", "refs/heads/kelvopost"}, {"sha", head}}));
    // A branch that was just created is already at the right commit, so no reset may follow.
    EXPECT_TRUE(requests("PATCH").empty());
}

TEST_F(PullRequestRoute, FallsBackThroughTheAllowedMergeMethods) {
    struct Case {
        std::set<std::string> allowed;
        std::vector<std::string> tried;
    };
    // The methods are tried as squash, merge, rebase until one is allowed. With only "merge"
    // allowed, squash is refused and merge works, so rebase is never sent.
    const Case cases[] = {
        {{"merge"}, {"squash", "merge"}},
        {{"rebase"}, {"squash", "merge", "rebase"}},
    };
    for (const auto& c : cases) {
        // Each round adds the repository again, then sets its protection and merge methods again,
        // so the pull request at index 0 belongs to this round.
        github.add_repo(
            {.id = 4242, .owner = "octocat", .name = "site", .files = {{"index.html", "x"}}});
        github.protect_branch("octocat", "site", "main");
        github.allow_merge_methods("octocat", "site", c.allowed);
        server.clear_requests();

        const auto merged = publish();
        ASSERT_TRUE(merged) << to_string(merged.error());
        EXPECT_TRUE(*merged);
        EXPECT_EQ(merge_methods_tried(), c.tried);
        EXPECT_EQ(github.pulls("octocat", "site").at(0).merge_method, c.tried.back());
        EXPECT_TRUE(app.events().empty());
    }
}

TEST_F(PullRequestRoute, RequiredReviewsAskTheUserThenConnectAfterTheirMerge) {
    github.require_reviews("octocat", "site");
    // The event shows that the route has given up merging by itself and is waiting for the user.
    // Merging earlier could get in before the route's own attempt.
    std::thread user([&] {
        while (app.events().empty()) {
            std::this_thread::sleep_for(10ms);
        }
        // Longer than two polling intervals of 50 ms, so the route looks at the pull request while
        // it is still open.
        std::this_thread::sleep_for(120ms);
        github.merge_by_user("octocat", "site", 1);
    });
    waits.limit = 30s;
    const auto merged = publish();
    // Joined before the first ASSERT: one that fails returns at once, and destroying a thread not
    // yet joined ends the whole process.
    user.join();
    ASSERT_TRUE(merged) << to_string(merged.error());
    EXPECT_TRUE(*merged);
    EXPECT_EQ(merge_methods_tried(), std::vector<std::string>{"squash"})
        << "a blocked merge is not retried";
    EXPECT_EQ(progress(),
              (std::vector<std::string>{
                  R"({"step":"approve","link":"https://github.test/octocat/site/pull/1"})",
                  R"({"step":"connect"})"}));
    EXPECT_FALSE(github.branch_head("octocat", "site", "kelvopost").has_value());
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);
    EXPECT_GE(requests("GET").size(), 3u) << "polled the pull request";
}

TEST_F(PullRequestRoute, ClosedPullRequestGivesPrClosed) {
    github.require_reviews("octocat", "site");
    std::thread user([&] {
        while (app.events().empty()) {
            std::this_thread::sleep_for(10ms);
        }
        github.close_by_user("octocat", "site", 1);
    });
    waits.limit = 30s;
    const auto merged = publish();
    user.join();
    ASSERT_FALSE(merged);
    // The problem carries the pull request's link as its detail.
    EXPECT_EQ(merged.error(), make_problem("pr-closed", "https://github.test/octocat/site/pull/1"));
    EXPECT_TRUE(github.branch_head("octocat", "site", "kelvopost").has_value())
        << "the branch stays";
}

TEST_F(PullRequestRoute, UnmergedPullRequestTimesOutThenIsFoundAgain) {
    github.require_reviews("octocat", "site");
    // The limit stays at 500 ms and nobody merges, so this attempt ends as "pr-waiting" with the
    // pull request still open.
    const auto first = publish();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), make_problem("pr-waiting", "https://github.test/octocat/site/pull/1"));

    // The next attempt resets the branch, finds the open pull request and waits for it again.
    github.commit("octocat", "site", "main", "about.html", "new");
    server.clear_requests();
    // The first attempt's events are still in the list. Counting them makes the user thread wait
    // for a new one, and gives the index of the second attempt's "approve" below.
    const auto events_before = app.events().size();
    std::thread user([&] {
        while (app.events().size() == events_before) {
            std::this_thread::sleep_for(10ms);
        }
        github.merge_by_user("octocat", "site", 1);
    });
    waits.limit = 30s;
    const auto second = publish();
    user.join();
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(github.pulls("octocat", "site").size(), 1u);
    EXPECT_EQ(requests("PATCH").size(), 1u);
    const auto reset = json::parse(requests("PATCH").at(0).body);
    // The branch holds the first attempt's commit, which main lacks, so moving it to main's head
    // is no fast-forward and GitHub would refuse it without force.
    EXPECT_EQ(reset.at("force"), true);
    EXPECT_EQ(requests("PATCH").at(0).path, "/repos/octocat/site/git/refs/heads/kelvopost");
    bool looked_up = false;
    for (const auto& request : requests("GET")) {
        // The two query parameters may come in either order.
        looked_up |=
            request.path == "/repos/octocat/site/pulls?head=octocat:kelvopost&state=open" ||
            request.path == "/repos/octocat/site/pulls?state=open&head=octocat:kelvopost";
    }
    EXPECT_TRUE(looked_up);
    EXPECT_EQ(progress().at(events_before),
              R"({"step":"approve","link":"https://github.test/octocat/site/pull/1"})");
    EXPECT_EQ(github.file("octocat", "site", "main", "about.html"), "new")
        << "branch was reset to the new head";
}

TEST_F(PullRequestRoute, LeftoverBranchIsForceResetBeforeWriting) {
    const auto old_head = *github.branch_head("octocat", "site", "main");
    github.commit("octocat", "site", "main", "late.html", "late");
    const auto new_head = *github.branch_head("octocat", "site", "main");
    // A branch from an earlier attempt, at the old head.
    {
        httplib::Client client(server.url());
        client.Post("/repos/octocat/site/git/refs", {{"Authorization", "Bearer t"}},
                    json{{"ref", "refs/heads/kelvopost"}, {"sha", old_head}}.dump(),
                    "application/json");
    }
    // Drops the POST made above, so the log holds only what publishing sends.
    server.clear_requests();
    const auto merged = publish();
    ASSERT_TRUE(merged) << to_string(merged.error());
    ASSERT_EQ(requests("PATCH").size(), 1u);
    // Compared as parsed JSON, so key order doesn't matter here. The commit must be main's new
    // head, not the old one the branch was left at.
    EXPECT_EQ(json::parse(requests("PATCH").at(0).body),
              (json{{"force", true}, {"sha", new_head}}));
    EXPECT_EQ(github.file("octocat", "site", "main", "late.html"), "late");
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);
}

TEST_F(PullRequestRoute, IdenticalFileOnTheFreshBranchOpensNothing) {
    github.add_repo({.id = 4242, .owner = "octocat", .name = "site", .files = {{path, text}}});
    github.protect_branch("octocat", "site", "main");
    const auto merged = publish();
    ASSERT_TRUE(merged) << to_string(merged.error());
    // The result is a success that holds false: nothing went wrong, and nothing needed merging.
    EXPECT_FALSE(*merged);
    EXPECT_TRUE(github.pulls("octocat", "site").empty());
    EXPECT_TRUE(app.events().empty());
}

// Each case fails one step of the route, and publishing starts afresh for the next. A scripted
// answer serves one request, so it doesn't carry over.
TEST_F(PullRequestRoute, Failures) {
    github.answer_once("GET", "/repos/octocat/site/git/ref/heads/main", 404, "gone");
    auto result = publish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("github-failed", "404 Not Found gone"));

    // A refused creation is taken as a sign that the branch exists and leads to a reset. When that
    // fails too, the reset's answer is the one reported.
    github.answer_once("POST", "/repos/octocat/site/git/refs", 422, "exists");
    github.answer_once("PATCH", "/repos/octocat/site/git/refs/heads/kelvopost", 422, "no");
    result = publish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("github-failed", "422 Unprocessable Entity no"));

    // Creation refused, and no open pull request from the branch to fall back on.
    github.answer_once("POST", "/repos/octocat/site/pulls", 422, "refused");
    result = publish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("github-failed", "no pull request from kelvopost"));

    github.refuse_workflow_writes("octocat", "site");
    result = publish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "github-needs-workflow");
    // Covers all four failures: the user hears nothing before there is a pull request to approve.
    EXPECT_TRUE(app.events().empty());
}

TEST_F(PullRequestRoute, FailedCheckOfThePullRequestEndsTheWait) {
    github.require_reviews("octocat", "site");
    // The failed look ends the wait at once with GitHub's answer. Polling on until the limit would
    // have given "pr-waiting" instead.
    github.answer_once("GET", "/repos/octocat/site/pulls/1", 502, "bad gateway");
    const auto result = publish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("github-failed", "502 Bad Gateway bad gateway"));
}

TEST_F(PullRequestRoute, DeleteBranchIgnoresEverything) {
    delete_branch(settings, account, site_repo());  // no such branch: 422, ignored
    // Nothing is expected to listen on port 1, so the second call gets no answer. delete_branch
    // returns nothing, so the test is that both calls come back, and that the first sent its
    // request.
    settings.github_api = "http://127.0.0.1:1";
    delete_branch(settings, account, site_repo());  // no answer, ignored
    EXPECT_EQ(requests("DELETE").at(0).path, "/repos/octocat/site/git/refs/heads/kelvopost");
}

}  // namespace
}  // namespace kelvo::test
