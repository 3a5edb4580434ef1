/*
 * Checks how repository facts are read from GitHub's JSON, how names are encoded into request
 * addresses, and how the head commit of the default branch is found. The parsing and encoding
 * tests call plain functions; most others go through the fixture's fake server and compare the
 * answers, and several also compare the recorded requests. Finding the head takes two requests,
 * first for the repository and then for the commit of the branch that answer names.
 */
#include "github/repo_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "github/account.h"
#include "github/github_api.h"
#include "github/pull_request.h"
#include "github/repo_head.h"
#include "github/repo_tarball.h"
#include "github/workflow_file.h"
#include "github/workflow_runs.h"
#include "github_fixture.h"
#include "repo_fixture.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// A field of the wrong type counts as missing, and each falls back on its own: id to 0, owner,
// name and push time to empty text, privacy to true, branch to "main". So a repository is taken as
// public only when GitHub plainly says false.
TEST(ParseRepo, FieldsFollowTheirTypes) {
    struct Case {
        const char* json;
        RepoInfo expected;
    };
    // An empty default_branch is still text and is kept; only an absent, null or non-text one
    // becomes "main". The id takes unsigned integers up to 18446744073709551615, the largest
    // 64-bit value, while -1, 1.5 and "12" give 0. A root that is not an object gives a default
    // RepoInfo.
    const Case cases[] = {
        {R"({"id":7,"owner":{"login":"Ann"},"name":"blog","private":false,"pushed_at":"2026-01-02T03:04:05Z",
             "default_branch":"trunk"})",
         {7, "Ann", "blog", false, "2026-01-02T03:04:05Z", "trunk"}},
        {R"({"name":"x"})", {0, "", "x", true, "", "main"}},
        {R"({"default_branch":""})", {0, "", "", true, "", ""}},
        {R"({"default_branch":null,"private":null,"id":null})", {0, "", "", true, "", "main"}},
        {R"({"id":-1})", {0, "", "", true, "", "main"}},
        {R"({"id":1.5})", {0, "", "", true, "", "main"}},
        {R"({"id":"12"})", {0, "", "", true, "", "main"}},
        {R"({"id":18446744073709551615})", {18446744073709551615ull, "", "", true, "", "main"}},
        {R"({"owner":"Ann","name":5,"private":"false","pushed_at":1,"default_branch":3})",
         {0, "", "", true, "", "main"}},
        {R"({"owner":{"login":7}})", {0, "", "", true, "", "main"}},
        {R"([1,2])", {}},
        {R"("text")", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        const auto repo = parse_repo(json::parse(c.json));
        SCOPED_TRACE(c.json);
        EXPECT_EQ(repo.id, c.expected.id);
        EXPECT_EQ(repo.owner, c.expected.owner);
        EXPECT_EQ(repo.name, c.expected.name);
        EXPECT_EQ(repo.is_private, c.expected.is_private);
        EXPECT_EQ(repo.pushed_at, c.expected.pushed_at);
        EXPECT_EQ(repo.default_branch, c.expected.default_branch);
    }
}

// A slash stays as it is, so one value may span several path segments, and "é" passes through
// unencoded. Spaces, control characters, "?", "#" and "%" become "%" with two uppercase hex
// digits: a line feed is byte 0x0A, hence "%0A".
TEST(PathPart, EncodesOnlyWhatWouldChangeTheAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"octocat", "octocat"},
        {"my.site-2_x", "my.site-2_x"},
        {"feature/new", "feature/new"},  // GitHub takes branch names with slashes in paths
        {"a?b", "a%3Fb"},
        {"a#b", "a%23b"},
        {"100%", "100%25"},
        {"two words", "two%20words"},
        {"line\nbreak\t\x7f", "line%0Abreak%09%7F"},
        {"café", "café"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(path_part(input), expected) << input;
    }
    // In a query "&", "=" and "+" have a meaning too, so query_part also encodes these, which
    // path_part is not shown to do.
    EXPECT_EQ(query_part("a&b=c+d?e f#%"), "a%26b%3Dc%2Bd%3Fe%20f%23%25");
    EXPECT_EQ(query_part("feature/x"), "feature/x");
}

TEST(GitHubRequest, CarriesTheConventions) {
    Settings settings;
    settings.github_api = "https://api.example";
    const auto account = test_account("tok");
    const auto request =
        github_request(settings, account, "PUT", "/x/y", json{{"b", 1}, {"a", "é"}});
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.url, "https://api.example/x/y");
    const HttpHeaders expected = {{"Authorization", "Bearer tok"},
                                  {"Accept", "application/vnd.github+json"},
                                  {"Content-Type", "application/json"}};
    // The headers are compared as a whole, so an added one fails here just as a missing one does.
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.body, R"({"a":"é","b":1})");
    // Without a body argument the request has no body at all, which is not the same as an empty
    // one.
    EXPECT_FALSE(github_request(settings, account, "GET", "/x").body.has_value());
}

using FetchRepoInfo = RepoSideTest;

TEST_F(FetchRepoInfo, ReadsTheRepositoryWithTheAccountsToken) {
    const auto repo = fetch_repo_info(settings, account, "octocat", "site");
    ASSERT_TRUE(repo) << to_string(repo.error());
    EXPECT_EQ(repo->id, 4242u);
    EXPECT_EQ(repo->owner, "octocat");
    EXPECT_EQ(repo->name, "site");
    EXPECT_FALSE(repo->is_private);
    EXPECT_EQ(repo->default_branch, "main");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/repos/octocat/site");
    // Gives "(none)" for an absent header, so absence can be checked with the same comparison as a
    // value, and a missing header fails the test instead of dereferencing end().
    const auto header = [&](const char* name) {
        const auto found = seen[0].headers.find(name);
        return found == seen[0].headers.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(header("Authorization"), "Bearer gho_test");
    EXPECT_EQ(header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(header("User-Agent"), "kelvopost");
    EXPECT_EQ(header("X-GitHub-Api-Version"), "(none)");
}

TEST_F(FetchRepoInfo, MissingRepositoryGivesRepoMissing) {
    const auto repo = fetch_repo_info(settings, account, "octocat", "nothing");
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().code, "repo-missing");
    EXPECT_EQ(
        repo.error().detail.value_or(""),
        R"(404 Not Found {"documentation_url":"https://docs.github.com/rest","message":"Not Found"})");
}

TEST_F(FetchRepoInfo, OddCharactersInNamesCannotRedirectTheRequest) {
    // Unescaped, "?" would turn the rest into a query and address "/repos/octocat/we"; "#" would
    // cut the request short.
    github.add_repo({.id = 10, .owner = "octocat", .name = "we"});
    // Each odd name gets its own id, 20 to 24. A request that landed on the plain "we" would bring
    // back 10 and fail. In "we%2Fx" the percent sign itself has to be encoded, or the server would
    // decode the rest to a slash.
    std::uint64_t id = 20;
    for (const char* name : {"we?x=1", "we#x", "we x", "we%2Fx", "we\nx"}) {
        github.add_repo({.id = id, .owner = "octocat", .name = name});
        const auto repo = fetch_repo_info(settings, account, "octocat", name);
        ASSERT_TRUE(repo) << name << ": " << to_string(repo.error());
        EXPECT_EQ(repo->id, id) << name;
        ++id;
    }
}

// What a step failed with, if it failed.
template <typename T>
std::optional<Problem> failure_of(const Result<T>& result) {
    // std::nullopt and a bare Problem share no common type, so the error is wrapped in an optional
    // first.
    return result ? std::nullopt : std::optional(result.error());
}

// An empty owner or name would leave "//" in the path, which names no repository: it is
// refused before any request, whether the page sent it or GitHub's answer lacked it.
TEST_F(FetchRepoInfo, AnEmptyOwnerOrNameIsRefusedBeforeAnyRequest) {
    for (const auto& [owner, name] : {std::pair{"octocat", ""}, {"", "site"}, {"", ""}}) {
        EXPECT_EQ(failure_of(fetch_repo_info(settings, account, owner, name)),
                  make_problem("repo-missing", std::string(R"(no repository is named ")") + owner +
                                                   "/" + name + "\""));
    }

    RepoInfo nameless = site_repo();
    nameless.name = "";
    RecordingApp app;
    // The steps are stored as callables and run only in the loop below. All of them must refuse
    // the empty name with the same problem, whichever request they would have made.
    const std::pair<const char*, std::function<std::optional<Problem>()>> steps[] = {
        {"head", [&] { return failure_of(repo_head_sha(settings, account, "octocat", "")); }},
        {"archive", [&] { return failure_of(repo_tarball_request(settings, account, nameless)); }},
        {"runs", [&] { return failure_of(list_workflow_runs(settings, account, nameless)); }},
        {"dispatch", [&] { return failure_of(dispatch_workflow(settings, account, nameless)); }},
        {"workflow file",
         [&] { return failure_of(put_workflow_file(settings, account, nameless, "main", "x")); }},
        {"pull request",
         [&] {
             return failure_of(publish_via_pull_request(app, settings, account, nameless, "x"));
         }},
    };
    for (const auto& [what, step] : steps) {
        EXPECT_EQ(step(), make_problem("repo-missing", R"(no repository is named "octocat/")"))
            << what;
    }
    // Nothing clears the record during this test, so this covers the three direct fetches as well
    // as the six steps.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchRepoInfo, UnreachableGitHubGivesNetwork) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
    // fails and there is no HTTP status to report.
    settings.github_api = "http://127.0.0.1:1";
    const auto repo = fetch_repo_info(settings, account, "octocat", "site");
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().code, "network");
    EXPECT_TRUE(repo.error().detail.has_value());
}

TEST_F(FetchRepoInfo, NonJsonAnswerGivesNetwork) {
    // The status is 200, yet a body that is not JSON counts as a network failure, with a fixed
    // detail that does not quote the body.
    github.answer_once("GET", "/repos/octocat/site", 200, "<html>");
    const auto repo = fetch_repo_info(settings, account, "octocat", "site");
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error(), make_problem("network", "error decoding response body"));
}

using RepoHead = RepoSideTest;

// The caller writes "ann/blog" while the repository is registered as "Ann/Blog". The second
// request must take the owner, name and branch from the first answer, not from the arguments.
TEST_F(RepoHead, AsksForTheDefaultBranchAsGitHubNamesIt) {
    github.add_repo({.id = 5, .owner = "Ann", .name = "Blog", .default_branch = "trunk"});
    const auto head = github.branch_head("Ann", "Blog", "trunk");
    const auto sha = repo_head_sha(settings, account, "ann", "blog");
    ASSERT_TRUE(sha) << to_string(sha.error());
    EXPECT_EQ(*sha, *head);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/repos/ann/blog");
    EXPECT_EQ(seen[1].path, "/repos/Ann/Blog/commits/trunk");
}

TEST_F(RepoHead, AnswerWithoutTextShaGivesEmptyText) {
    // A missing sha, a number and an array root all give a success holding empty text, so a caller
    // cannot take success alone as proof that it has a commit.
    for (const char* body : {R"({"commit":{}})", R"({"sha":12})", R"([])"}) {
        github.answer_once("GET", "/repos/octocat/site/commits/main", 200, body);
        const auto sha = repo_head_sha(settings, account, "octocat", "site");
        ASSERT_TRUE(sha) << body;
        EXPECT_EQ(*sha, "") << body;
    }
}

TEST_F(RepoHead, ErrorsOfBothRequests) {
    const auto missing = repo_head_sha(settings, account, "octocat", "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "repo-missing");

    // Only the commit request gets this answer; the repository request before it is served as
    // usual, so the error comes from the second step.
    github.answer_once("GET", "/repos/octocat/site/commits/main", 409,
                       R"({"message":"Git Repository is empty."})");
    const auto empty = repo_head_sha(settings, account, "octocat", "site");
    ASSERT_FALSE(empty);
    EXPECT_EQ(
        empty.error(),
        make_problem("github-failed", R"(409 Conflict {"message":"Git Repository is empty."})"));
}

}  // namespace
}  // namespace kelvo::test
