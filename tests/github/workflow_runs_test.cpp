#include "github/workflow_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "repo_fixture.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A field that is absent or has the wrong JSON type keeps its default and the others are still
// read: the queued run keeps id 3 while its null conclusion becomes "". The ids -4 and 2.5 both
// count as the wrong type, and JSON that is no object at all gives a default run.
TEST(ParseRun, FieldsFollowTheirTypes) {
    struct Case {
        const char* json;
        WorkflowRun expected;
    };
    const Case cases[] = {
        {R"({"id":12,"status":"completed","conclusion":"success","html_url":"https://g/r/1","head_sha":"abc"})",
         {12, "completed", "success", "https://g/r/1", "abc"}},
        {R"({"id":3,"status":"queued","conclusion":null})", {3, "queued", "", "", ""}},
        {R"({"id":-4,"status":5,"conclusion":true,"html_url":[],"head_sha":{}})", {}},
        {R"({"id":2.5})", {}},
        {R"(7)", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_run(json::parse(c.json)), c.expected) << c.json;
    }
}

class WorkflowRuns : public RepoSideTest {
protected:
    // The workflow file on the default branch; GitHub then knows the workflow and runs it once.
    void add_workflow() {
        // Several tests read runs(...).front() straight after this call, so the commit has to
        // leave a run in the fake.
        github.commit("octocat", "site", "main", ".github/workflows/kelvopost.yml", "on: push\n");
    }

    // The defaults describe a run that has not finished. A conclusion of nullopt is distinct from
    // the empty string, which the failure test passes on purpose.
    static FakeGitHubRepos::Run run(std::uint64_t id, std::string status = "queued",
                                    std::optional<std::string> conclusion = std::nullopt) {
        return {.id = id, .status = std::move(status), .conclusion = std::move(conclusion)};
    }

    // For the waits that must end at their limits; the others get limits that no busy machine
    // reaches before the fake's run ends.
    RunWaits short_waits{.interval = 50ms, .appear_limit = 400ms, .complete_limit = 800ms};
    // The long limits cost nothing when a test passes, because the wait returns as soon as it
    // lists the finished run.
    RunWaits patient_waits{.interval = 50ms, .appear_limit = 60s, .complete_limit = 120s};
};

// The three runs with id 8 are scattered through the input, so a sort that is not stable could mix
// up "first", "second" and "third". Ids 7, 9, 8, 8, 10, 8 must come out as 10, 9, 8, 8, 8, 7.
TEST_F(WorkflowRuns, ListsLargestIdFirstKeepingGitHubsOrderForEqualIds) {
    add_workflow();
    github.set_runs(
        "octocat", "site",
        {run(7, "a"), run(9), run(8, "first"), run(8, "second"), run(10, "x"), run(8, "third")});
    const auto runs = list_workflow_runs(settings, account, site_repo());
    ASSERT_TRUE(runs) << to_string(runs.error());
    // The status is kept beside the id because it is the only thing that tells the equal ids
    // apart.
    std::vector<std::pair<std::uint64_t, std::string>> seen;
    for (const auto& r : *runs) {
        seen.emplace_back(r.id, r.status);
    }
    const std::vector<std::pair<std::uint64_t, std::string>> expected = {
        {10, "x"}, {9, "queued"}, {8, "first"}, {8, "second"}, {8, "third"}, {7, "a"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(runs->front().html_url, "https://github.test/octocat/site/actions/runs/10");
    EXPECT_EQ(server.requests().back().path,
              "/repos/octocat/site/actions/workflows/kelvopost.yml/runs?per_page=10");
}

// Without add_workflow() the fake does not know the workflow. That has to read as an empty list
// and not as a problem, or a wait begun before GitHub knows the workflow would end at once.
TEST_F(WorkflowRuns, UnknownWorkflowListsNothing) {
    const auto runs = list_workflow_runs(settings, account, site_repo());
    ASSERT_TRUE(runs) << to_string(runs.error());
    EXPECT_TRUE(runs->empty());
}

TEST_F(WorkflowRuns, ListingOddAnswers) {
    const std::string path = "/repos/octocat/site/actions/workflows/kelvopost.yml/runs";
    // The override holds for one request, so each odd answer is queued right before the call meant
    // to meet it. The path is given without the per_page query.
    github.answer_once("GET", path, 500, "boom");
    const auto failed = list_workflow_runs(settings, account, site_repo());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), make_problem("github-failed", "500 Internal Server Error boom"));

    github.answer_once("GET", path, 200, "not json");
    const auto unreadable = list_workflow_runs(settings, account, site_repo());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, "network");

    // Valid JSON without a workflow_runs array is an empty list, not an error: here the member is
    // an object, the top level is an array, or the member is absent.
    for (const char* body : {R"({"workflow_runs":{}})", R"([])", R"({"total_count":0})"}) {
        github.answer_once("GET", path, 200, body);
        const auto runs = list_workflow_runs(settings, account, site_repo());
        ASSERT_TRUE(runs) << body;
        EXPECT_TRUE(runs->empty()) << body;
    }
}

// The second repository's default branch is not "main", so a branch name fixed in the code would
// show up both in the recorded dispatch and in the request body.
TEST_F(WorkflowRuns, DispatchNamesTheDefaultBranch) {
    github.add_repo({.id = 77, .owner = "octocat", .name = "docs", .default_branch = "gh-pages"});
    // The workflow file has to exist in this repository too, since a dispatch to an unknown
    // workflow is answered with 404.
    github.commit("octocat", "docs", "gh-pages", ".github/workflows/kelvopost.yml", "x");
    auto repo = site_repo();
    repo.name = "docs";
    repo.default_branch = "gh-pages";
    const auto sent = dispatch_workflow(settings, account, repo);
    ASSERT_TRUE(sent) << to_string(sent.error());
    EXPECT_EQ(github.dispatches("octocat", "docs"), std::vector<std::string>{"gh-pages"});
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/repos/octocat/docs/actions/workflows/kelvopost.yml/dispatches");
    EXPECT_EQ(request.body, R"({"ref":"gh-pages"})");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
}

TEST_F(WorkflowRuns, RefusedDispatchGivesGithubFailed) {
    const auto sent = dispatch_workflow(settings, account, site_repo());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, "github-failed");
    // The detail is the status line, a space and the response body. Only the body's opening brace
    // is checked, so the fake may word its message freely.
    EXPECT_TRUE(sent.error().detail->starts_with("404 Not Found {"));
}

TEST_F(WorkflowRuns, WaitAnswersTheFinishedRun) {
    add_workflow();
    // Only runs with an id above the baseline count as the new publication, so it has to be read
    // before the pusher thread commits.
    const auto baseline = github.runs("octocat", "site").front().id;
    std::thread pusher([&] {
        std::this_thread::sleep_for(150ms);
        github.commit("octocat", "site", "main", "index.html", "<h1>new</h1>");
        std::this_thread::sleep_for(150ms);
        github.complete_run("octocat", "site", github.runs("octocat", "site").front().id,
                            "success");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto run = wait_for_run(settings, account, site_repo(), baseline, patient_waits);
    // The join comes before the first ASSERT because a failing ASSERT returns from the test, and
    // destroying a std::thread that is still joinable terminates the whole program.
    pusher.join();
    ASSERT_TRUE(run) << to_string(run.error());
    EXPECT_EQ(run->id, baseline + 1);
    EXPECT_EQ(run->conclusion, "success");
    EXPECT_EQ(run->head_sha, *github.branch_head("octocat", "site", "main"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// The run is finished before the wait begins, so the only thing that can take 300 ms is the pause
// ahead of the first listing. The single recorded request shows that this listing was enough.
TEST_F(WorkflowRuns, FirstListingWaitsOneInterval) {
    add_workflow();
    github.complete_run("octocat", "site", github.runs("octocat", "site").front().id, "success");
    const auto started = std::chrono::steady_clock::now();
    const auto run = wait_for_run(settings, account, site_repo(), 0, {.interval = 300ms});
    ASSERT_TRUE(run) << to_string(run.error());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WorkflowRuns, NewerRunTakesOver) {
    // A later push starts run 12 while 11 is still going; 11 then fails (cancelled by the newer
    // one), which must not end the wait that now follows 12.
    add_workflow();
    // Run 10 failed but equals the baseline passed below, so its failure must not end the wait.
    // Run 11 is the one followed at first.
    github.set_runs("octocat", "site", {run(11, "in_progress"), run(10, "completed", "failure")});
    std::thread pusher([&] {
        std::this_thread::sleep_for(150ms);
        github.set_runs("octocat", "site", {run(12, "queued"), run(11, "in_progress")});
        std::this_thread::sleep_for(150ms);
        github.set_runs("octocat", "site",
                        {run(12, "in_progress"), run(11, "completed", "cancelled")});
        std::this_thread::sleep_for(150ms);
        github.set_runs("octocat", "site",
                        {run(12, "completed", "success"), run(11, "completed", "cancelled")});
    });
    const auto found = wait_for_run(settings, account, site_repo(), 10, patient_waits);
    pusher.join();
    ASSERT_TRUE(found) << to_string(found.error());
    EXPECT_EQ(found->id, 12u);
}

// A listing may stop showing a run it showed before; the wait that saw the run follows it to its
// end or its own limit, never to "actions-off".
TEST_F(WorkflowRuns, ARunOnceSeenIsFollowedPastTheAppearLimit) {
    add_workflow();
    // Hides the run once the wait has listed it, and (when it comes back) lists it finished once
    // the appear limit has passed.
    const auto hide_after_first_listing = [this](std::uint64_t id, bool comes_back) {
        // The id and the flag are captured by value because the outer lambda has returned by the
        // time the thread uses them.
        return std::thread([this, id, comes_back] {
            while (requests("GET").empty()) {
                std::this_thread::sleep_for(10ms);
            }
            github.set_runs("octocat", "site", {run(id - 1, "completed", "success")});
            if (comes_back) {
                // 800 ms is well past the 300 ms appear limit used below, so a wait that forgot it
                // had seen the run would already have given up.
                std::this_thread::sleep_for(800ms);
                github.set_runs(
                    "octocat", "site",
                    {run(id, "completed", "success"), run(id - 1, "completed", "success")});
            }
        });
    };

    github.set_runs("octocat", "site", {run(5, "in_progress"), run(4, "completed", "success")});
    std::thread lister = hide_after_first_listing(5, true);
    const auto finished =
        wait_for_run(settings, account, site_repo(), 4,
                     {.interval = 50ms, .appear_limit = 300ms, .complete_limit = 30s});
    lister.join();
    ASSERT_TRUE(finished) << to_string(finished.error());
    EXPECT_EQ(finished->id, 5u);

    // The helper thread takes any recorded GET as the sign that the wait has listed the run.
    // Left-over requests from the first half would let it hide run 7 too early, and the wait would
    // end in "actions-off".
    server.clear_requests();
    github.set_runs("octocat", "site", {run(7, "queued"), run(6, "completed", "success")});
    std::thread vanisher = hide_after_first_listing(7, false);
    const auto vanished =
        wait_for_run(settings, account, site_repo(), 6,
                     {.interval = 50ms, .appear_limit = 300ms, .complete_limit = 1s});
    vanisher.join();
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error(), make_problem("build-slow", ""));
}

TEST_F(WorkflowRuns, FailedRunGivesItsPage) {
    add_workflow();
    // Any conclusion other than "success" counts as a failed build, even an empty one on a
    // completed run. The problem's detail is the page of run 5, the one above the baseline of 4.
    for (const std::optional<std::string>& conclusion :
         {std::optional<std::string>("failure"), std::optional<std::string>("cancelled"),
          std::optional<std::string>("")}) {
        github.set_runs("octocat", "site",
                        {run(5, "completed", conclusion), run(4, "completed", "success")});
        const auto found = wait_for_run(settings, account, site_repo(), 4, short_waits);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(),
                  make_problem("build-failed", "https://github.test/octocat/site/actions/runs/5"));
    }
}

TEST_F(WorkflowRuns, NoNewRunGivesActionsOff) {
    // A run whose id equals the baseline is not the publication's.
    add_workflow();
    github.set_runs("octocat", "site", {run(6, "completed", "success")});
    const auto found = wait_for_run(settings, account, site_repo(), 6, short_waits);
    ASSERT_FALSE(found);
    // With no run to point at, the detail is the repository's Actions page instead of a run's
    // page.
    EXPECT_EQ(found.error(),
              make_problem("actions-off", "https://github.test/octocat/site/actions"));
    // 400 ms at 50 ms intervals leaves room for about eight listings; asking for three allows for
    // a slow machine.
    EXPECT_GE(requests("GET").size(), 3u);  // kept listing until the limit
}

TEST_F(WorkflowRuns, UnknownWorkflowKeepsWaitingThenActionsOff) {
    const auto found = wait_for_run(settings, account, site_repo(), 0, short_waits);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, "actions-off");
}

TEST_F(WorkflowRuns, RunThatNeverCompletesGivesBuildSlow) {
    add_workflow();
    // With a baseline of 0 this run counts as new, so the appear limit is met and only the
    // complete limit can end the wait.
    github.set_run_status("octocat", "site", github.runs("octocat", "site").front().id,
                          "in_progress");
    const auto found = wait_for_run(settings, account, site_repo(), 0, short_waits);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), make_problem("build-slow", ""));
    // The detail has to be present though empty, which is not the same as having no detail.
    EXPECT_TRUE(found.error().detail.has_value());
}

TEST_F(WorkflowRuns, FailedListingEndsTheWait) {
    add_workflow();
    github.answer_once("GET", "/repos/octocat/site/actions/workflows/kelvopost.yml/runs", 403,
                       "nope");
    const auto found = wait_for_run(settings, account, site_repo(), 0, short_waits);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), make_problem("github-failed", "403 Forbidden nope"));
    // One request means that a refused listing is passed on at once and not tried again at the
    // next interval.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace kelvo::test
