// `publish` end to end through the command layer: the fake GitHub runs the committed workflow,
// whose script publishes to the fake service, which then serves the site.
#include "publish/publish_via_actions.h"

#include <thread>

#include "github/workflow_file.h"
#include "publish_fixture.h"
#include "repo/node_tools.h"
#include "sites/site_records.h"

namespace kelvo::test {
namespace {

using nlohmann::json;
using Steps = std::vector<std::string>;

const std::string page = "<!doctype html>\n<h1>Hello</h1>\n";

const FakeGitHubRepos::Files plain_site = {
    {"index.html", page}, {"css/site.css", "h1 { color: teal }"}, {"README.md", "notes"}};

// A build script that node runs with nothing to fetch.
const FakeGitHubRepos::Files built_site = {
    {"package.json",
     R"({"name": "built", "version": "1.0.0", "private": true,
         "scripts": {"build": "node build.mjs"}})"},
    {"build.mjs",
     "import { mkdirSync, writeFileSync } from 'node:fs';\n"
     "mkdirSync('dist', { recursive: true });\n"
     "writeFileSync('dist/index.html', `<p>built ${6 * 7}</p>\\n`);\n"},
};

class PublishViaActions : public PublishTest {
protected:
    std::string newest_run_sha() const { return repos.runs("octocat", "site").front().head_sha; }
};

TEST_F(PublishViaActions, PublishesAPlainSiteThatGitHubBuilt) {
    add_repo("site", plain_site);
    const auto answer = publish("publish", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();

    EXPECT_EQ(steps(), (Steps{"check", "connect", "build", "done"}));
    const auto address = service.site_url("site");
    const auto head = repos.branch_head("octocat", "site", "main");
    ASSERT_TRUE(head);
    EXPECT_EQ(newest_run_sha(), *head);
    EXPECT_EQ(*answer, to_json(Site{.repo = "octocat/site",
                                    .project = "site",
                                    .address = address,
                                    .password = std::nullopt,
                                    .commit = *head,
                                    .failed = std::nullopt,
                                    .cloud = true,
                                    .manual = false}));
    EXPECT_EQ(to_json(find_site(data, "octocat/site").value()), *answer);
    // What GitHub's run left at the service, served at the site's address.
    EXPECT_EQ(visit(address), std::pair(200, page));
    EXPECT_EQ(visit(address + "css/site.css"), std::pair(200, std::string("h1 { color: teal }")));
    EXPECT_EQ(repos.file("octocat", "site", "main", ".github/workflows/kelvopost.yml"),
              render_workflow(settings, "main", "site", address).value());
    EXPECT_EQ(repos.runs("octocat", "site").front().event, "push");
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(work_entries("site").empty());
}

TEST_F(PublishViaActions, GitHubRunsTheProjectsBuild) {
    add_repo("site", built_site);
    const auto answer = publish("publish", "site", true);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    EXPECT_EQ(steps(), (Steps{"check", "connect", "build", "done"}));
    const auto password = (*answer)["password"].get<std::string>();
    EXPECT_EQ(visit(service.site_url("site")).first, 401);
    EXPECT_EQ(visit(service.site_url("site"), password),
              std::pair(200, std::string("<p>built 42</p>\n")));
    EXPECT_FALSE(find_node(data)) << "GitHub builds; this computer installs nothing";
}

TEST_F(PublishViaActions, AProtectedBranchGoesThroughAPullRequestTheUserMerges) {
    add_repo("site", plain_site);
    repos.protect_branch("octocat", "site", "main");
    repos.require_reviews("octocat", "site");
    std::jthread user([this](std::stop_token stop) {
        // The user merges after the application has looked a few times.
        while (!stop.stop_requested()) {
            int looks = 0;
            for (const auto& request : github_server.requests()) {
                looks += request.method == "GET" && request.path == "/repos/octocat/site/pulls/1";
            }
            if (looks >= 3) {
                repos.merge_by_user("octocat", "site", 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto answer = publish("publish", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    EXPECT_EQ(steps(), (Steps{"check", "connect", "approve https://github.test/octocat/site/pull/1",
                              "connect", "build", "done"}));
    EXPECT_EQ((*answer)["commit"], newest_run_sha());
    EXPECT_EQ(visit(service.site_url("site")), std::pair(200, page));
    EXPECT_FALSE(repos.branch_head("octocat", "site", "kelvopost")) << "the branch is deleted";
}

TEST_F(PublishViaActions, AWorkflowAlreadyInPlaceIsStartedByHand) {
    auto files = plain_site;
    files[".github/workflows/kelvopost.yml"] =
        render_workflow(settings, "main", "site", service.site_url("site")).value();
    // Its first run, before the site was registered, failed.
    add_repo("site", files);
    ASSERT_TRUE(actions.wait_idle(std::chrono::seconds(60)));
    const auto before = repos.runs("octocat", "site");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before.front().conclusion, "failure") << actions.logs();
    const auto head = repos.branch_head("octocat", "site", "main");

    const auto answer = publish("publish", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    EXPECT_EQ(repos.branch_head("octocat", "site", "main"), head) << "nothing was committed";
    EXPECT_EQ(repos.dispatches("octocat", "site"), std::vector<std::string>{"main"});
    const auto runs = repos.runs("octocat", "site");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs.front().event, "workflow_dispatch");
    EXPECT_GT(runs.front().id, before.front().id);
    EXPECT_EQ(runs.front().conclusion, "success");
    EXPECT_EQ((*answer)["commit"], *head);
    EXPECT_EQ(visit(service.site_url("site")), std::pair(200, page));
}

TEST_F(PublishViaActions, AnActionsSiteOnlyChangesWhoMaySeeIt) {
    add_repo("site", plain_site);
    register_site("site", std::nullopt);
    const struct {
        bool protect;
        json body;
        std::optional<std::string> password;
    } cases[] = {
        {true, json{{"password", "amber-fern-ruby-42"}}, "amber-fern-ruby-42"},
        {false, json{{"password", nullptr}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Site stored{.repo = "OctoCat/Site",
                          .project = "site",
                          .address = "https://old.test/",
                          .password = "amber-fern-ruby-42",
                          .commit = "abc",
                          .failed = "before",
                          .cloud = true,
                          .manual = false};
        ASSERT_TRUE(save_site(data, stored));
        service_server.clear_requests();
        github_server.clear_requests();
        const auto answer = publish("publish", "site", c.protect);
        ASSERT_TRUE(answer) << to_string(answer.error());

        const auto requests = service_server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/api/sites/site/access");
        EXPECT_EQ(json::parse(requests[0].body), c.body);
        EXPECT_TRUE(steps().empty());
        auto expected = stored;
        expected.password = c.password;
        expected.address = service.site_url("site");
        EXPECT_EQ(find_site(data, "octocat/site"), expected);
        EXPECT_EQ(*answer, to_json(expected));
        EXPECT_EQ(service.site("site")->password, c.password);
    }
    EXPECT_TRUE(repos.runs("octocat", "site").empty());
}

// The full publication goes on with the account and the record the quick change found: gh runs
// once, and GitHub checks the token once.
TEST_F(PublishViaActions, ASiteTheServiceForgotIsPublishedAgain) {
    add_repo("site", plain_site);
    ASSERT_TRUE(save_site(data, Site{.repo = "octocat/site",
                                     .project = "gone",
                                     .address = "https://gone.test/",
                                     .password = std::nullopt,
                                     .commit = "abc",
                                     .failed = std::nullopt,
                                     .cloud = true,
                                     .manual = false}));
    const FakeGhControl gh(root / "gh-control");
    const auto answer = publish("publish", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    EXPECT_EQ(steps(), (Steps{"check", "connect", "build", "done"}));
    EXPECT_EQ(service_requests("POST", "/api/sites/gone/access"), 1u);
    EXPECT_EQ(gh.calls().size(), 1u);
    std::size_t token_checks = 0;
    for (const auto& request : github_server.requests()) {
        token_checks += request.method == "GET" && request.path == "/user";
    }
    EXPECT_EQ(token_checks, 1u);
    // The forgotten name is the stored name the new registration tries.
    EXPECT_EQ((*answer)["project"], "gone");
    EXPECT_EQ(visit(service.site_url("gone")), std::pair(200, page));
}

TEST_F(PublishViaActions, AnAccessAnswerWithoutASiteAddressKeepsTheStoredOne) {
    add_repo("site", plain_site);
    register_site("site", std::nullopt);
    const Site stored{.repo = "octocat/site",
                      .project = "site",
                      .address = "https://site.test/",
                      .password = std::nullopt,
                      .commit = "abc",
                      .failed = std::nullopt,
                      .cloud = true,
                      .manual = false};
    for (const char* url : {"", "javascript:alert(1)", "https://x.test/\ndefaults:"}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(save_site(data, stored));
        service.force(FakeService::Route::access,
                      FakeService::Answer{200, json{{"url", url}}.dump()});
        const auto answer = publish("publish", "site", false);
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ((*answer)["address"], "https://site.test/");
        EXPECT_EQ(find_site(data, "octocat/site"), stored);
    }
}

// A stored site name of another form than ours (a file changed by hand) never goes into a
// request: the site is registered anew, keeping the stored password.
TEST_F(PublishViaActions, AStoredNameThatIsNoSiteNameIsNotSent) {
    add_repo("site", plain_site);
    for (const char* name : {"../../../api/sites/victim", "x?y=1#z"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(save_site(data, Site{.repo = "octocat/site",
                                         .project = name,
                                         .address = "https://victim.test/",
                                         .password = "amber-fern-ruby-42",
                                         .commit = "abc",
                                         .failed = std::nullopt,
                                         .cloud = true,
                                         .manual = false}));
        service_server.clear_requests();
        const auto answer = publish("publish", "site", true);
        ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
        EXPECT_EQ((*answer)["project"], "site");
        EXPECT_EQ((*answer)["password"], "amber-fern-ruby-42");
        EXPECT_EQ((*answer)["address"], service.site_url("site"));
        for (const auto& request : service_server.requests()) {
            EXPECT_TRUE(!request.path.starts_with("/api/") ||
                        request.path.starts_with("/api/sites/site/") ||
                        request.path.starts_with("/api/blobs/"))
                << request.path;
        }
        EXPECT_GE(service_requests("POST", "/api/sites/site/setup"), 1u);
    }
}

// A default branch GitHub would evaluate ends the publication before the workflow is written:
// GitHub would refuse the file and never start a run.
TEST_F(PublishViaActions, ADefaultBranchGitHubWouldEvaluateWritesNothing) {
    const std::string branch = "main${{";
    add_repo("site", plain_site, branch);
    const auto head = repos.branch_head("octocat", "site", branch);
    const auto answer = publish("publish", "site", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              make_problem("github-failed",
                           R"(the default branch "main${{" holds "${{", which GitHub would )"
                           "read as an expression"));
    EXPECT_EQ(steps(), (Steps{"check", "connect"}));
    EXPECT_EQ(repos.branch_head("octocat", "site", branch), head);
    EXPECT_FALSE(repos.file("octocat", "site", branch, ".github/workflows/kelvopost.yml"));
    EXPECT_TRUE(repos.runs("octocat", "site").empty());
    EXPECT_FALSE(find_site(data, "octocat/site"));
}

enum class Failure { no_account, no_workflow_scope, failed_run, service_refusal };

struct FailureCase {
    const char* name;
    Failure failure;
    std::string code;
    Steps steps;
};

class PublishFailure : public PublishViaActions,
                       public ::testing::WithParamInterface<FailureCase> {};

// Each failure ends with its code, no record written or changed, the window unpinned and no
// work folder left.
TEST_P(PublishFailure, LeavesNothingBehind) {
    const auto& c = GetParam();
    const Site stored{.repo = "octocat/site",
                      .project = "site",
                      .address = "https://site.test/",
                      .password = std::nullopt,
                      .commit = std::nullopt,
                      .failed = std::nullopt,
                      .cloud = true,
                      .manual = true};
    ASSERT_TRUE(save_site(data, stored));
    auto files = plain_site;
    switch (c.failure) {
        case Failure::no_account:
            std::filesystem::remove(gh_path(settings, data));
            break;
        case Failure::no_workflow_scope:
            github.add_token(token, {.login = "octocat", .scopes = "repo"});
            break;
        case Failure::failed_run:
            files["package.json"] = R"json({"scripts": {"build": "node -e process.exit(3)"}})json";
            break;
        case Failure::service_refusal:
            service.force(FakeService::Route::setup,
                          FakeService::Answer::error(403, "too-many-sites", "limit"));
            break;
    }
    add_repo("site", files);

    const auto answer = publish("publish", "site", true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, c.code) << to_string(answer.error()) << actions.logs();
    EXPECT_EQ(steps(), c.steps);
    EXPECT_EQ(find_site(data, "octocat/site"), stored);
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(work_entries("site").empty());
    const bool checked = c.failure != Failure::no_account;
    EXPECT_EQ(tarball_downloads("site"), checked ? 1u : 0u);
    if (c.failure == Failure::no_account) {
        EXPECT_EQ(answer.error(), make_problem("github-signed-out"));
    }
    if (c.failure == Failure::no_workflow_scope) {
        EXPECT_EQ(answer.error(), make_problem("github-needs-workflow"));
        EXPECT_EQ(service_requests("POST", "/api/sites/"), 0u) << "no site is registered";
    }
    if (c.failure == Failure::failed_run) {
        EXPECT_EQ(answer.error().detail,
                  repos.run_url("octocat", "site", repos.runs("octocat", "site").front().id));
        EXPECT_NE(actions.logs().find("the step failed"), std::string::npos) << actions.logs();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PublishFailure,
    ::testing::Values(
        FailureCase{"no_account", Failure::no_account, "github-signed-out", {}},
        FailureCase{
            "no_workflow_scope", Failure::no_workflow_scope, "github-needs-workflow", {"check"}},
        FailureCase{
            "failed_run", Failure::failed_run, "build-failed", {"check", "connect", "build"}},
        FailureCase{
            "service_refusal", Failure::service_refusal, "too-many-sites", {"check", "connect"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::test
