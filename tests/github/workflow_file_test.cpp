#include "github/workflow_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "github/pull_request.h"
#include "repo_fixture.h"
#include "support/text.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

TEST(WorkflowTemplate, HasEachPlaceholderAsOftenAsItShould) {
    const auto& text = workflow_template();
    EXPECT_EQ(count(text, "{{BRANCH}}"), 2u);
    EXPECT_EQ(count(text, "{{ADDRESS}}"), 1u);
    EXPECT_EQ(count(text, "{{SERVICE}}"), 1u);
    EXPECT_EQ(count(text, "{{SITE}}"), 1u);
    EXPECT_EQ(count(text, "{{"), 5u);
    EXPECT_TRUE(text.ends_with("\n          node \"$RUNNER_TEMP/kelvopost.mjs\"\n"));
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);  // no trailing blanks, not even on empty lines
}

TEST(RenderWorkflow, MatchesTheReviewedSample) {
    Settings settings;
    settings.service_base = "https://service.test";
    const auto text =
        render_workflow(settings, "main", "my-site", "https://my-site.kelvopost.site");
    const auto expected = read_file(KELVO_SOURCE_DIR "/tests/github/data/kelvopost-sample.yml");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text, expected);
}

TEST(RenderWorkflow, FillsInOnePass) {
    Settings settings;
    settings.service_base = "https://svc.test";
    // A value that holds a placeholder keeps it: no value is searched again.
    const auto text =
        render_workflow(settings, "b{{SITE}}", "s{{ADDRESS}}", "https://a.test/{{BRANCH}}");
    EXPECT_NE(text.find("saved to b{{SITE}}, GitHub"), std::string::npos);
    EXPECT_NE(text.find("online at https://a.test/{{BRANCH}}\n"), std::string::npos);
    EXPECT_NE(text.find("branches: [\"b{{SITE}}\"]\n"), std::string::npos);
    EXPECT_NE(text.find("KELVO_SITE: \"s{{ADDRESS}}\"\n"), std::string::npos);
    EXPECT_NE(text.find("KELVOPOST: https://svc.test\n"), std::string::npos);
}

TEST(RenderWorkflow, WritesTheBranchFilterAndTheSiteAsQuotedText) {
    Settings settings;
    settings.service_base = "https://svc.test";
    const struct {
        std::string branch;
        std::string site;
        std::string filter_line;
        std::string site_line;
    } cases[] = {
        {"main", "null", R"(branches: ["main"])", R"(KELVO_SITE: "null")"},
        {"fix\"q", "a\\b", R"(branches: ["fix\"q"])", R"(KELVO_SITE: "a\\b")"},
        {"release+1", "0x10", R"(branches: ["release\\+1"])", R"(KELVO_SITE: "0x10")"},
        {"!a*b?[c]", "x", R"(branches: ["\\!a\\*b\\?\\[c\\]"])", R"(KELVO_SITE: "x")"},
        {"tab\t", "\n\x7f\xc2\x85\u2028\ufeff", "branches: [\"tab\\u0009\"]",
         R"(KELVO_SITE: "\u000A\u007F\u0085\u2028\uFEFF")"},
        {"ü/дім", "\xff", R"(branches: ["ü/дім"])", "KELVO_SITE: \"\ufffd\""},
    };
    for (const auto& c : cases) {
        const auto text = render_workflow(settings, c.branch, c.site, "https://a.test");
        EXPECT_NE(text.find("    " + c.filter_line + "\n"), std::string::npos) << c.filter_line;
        EXPECT_NE(text.find("          " + c.site_line + "\n"), std::string::npos) << c.site_line;
        // The comment line takes the branch as it is.
        EXPECT_NE(text.find("saved to " + c.branch + ", GitHub"), std::string::npos);
    }
}

class PutWorkflowFile : public RepoSideTest {
protected:
    std::string text =
        "name: Kelvopost\n# a file long enough that GitHub breaks its Base64 into several lines\n";
    const std::string path = ".github/workflows/kelvopost.yml";
    const std::string contents = "/repos/octocat/site/contents/.github/workflows/kelvopost.yml";
};

TEST_F(PutWorkflowFile, WritesANewFileWithoutSha) {
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ(**written, *github.branch_head("octocat", "site", "main"));
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);

    const auto puts = requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, contents);
    EXPECT_EQ(
        json::parse(puts[0].body),
        (json{{"message", "Add Kelvopost"}, {"content", base64_encode(text)}, {"branch", "main"}}));
    EXPECT_EQ(requests("GET").at(0).path, contents + "?ref=main");
}

TEST_F(PutWorkflowFile, UnchangedFileIsNotWrittenAgain) {
    github.commit("octocat", "site", "main", path, text);
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_FALSE(written->has_value());
    EXPECT_TRUE(requests("PUT").empty());
}

TEST_F(PutWorkflowFile, AnyWhiteSpaceInGitHubsBase64IsIgnored) {
    auto encoded = base64_encode(text);
    encoded.insert(48, "\v\u0085");
    encoded.insert(40, "\u00a0\u2028");
    encoded.insert(20, " \r\n\t");
    github.answer_once("GET", contents, 200,
                       json{{"content", encoded + "\n"}, {"sha", "abc"}}.dump());
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_FALSE(written->has_value());
    EXPECT_TRUE(requests("PUT").empty());
}

TEST_F(PutWorkflowFile, OddBranchNameStillAddressesThatBranch) {
    const std::string branch = "dev&ref=main+x #1";
    github.add_repo({.id = 8, .owner = "octocat", .name = "odd", .default_branch = branch});
    auto repo = site_repo();
    repo.name = "odd";
    repo.default_branch = branch;
    ASSERT_TRUE(put_workflow_file(settings, account, repo, branch, text));
    EXPECT_EQ(github.file("octocat", "odd", branch, path), text);
    const auto again = put_workflow_file(settings, account, repo, branch, text);
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_FALSE(again->has_value()) << "read back from the same branch";
}

TEST_F(PutWorkflowFile, ChangedFileIsWrittenWithItsSha) {
    github.commit("octocat", "site", "main", path, text + "x");
    const auto existing = json::parse([&] {
        httplib::Client client(server.url());
        return client.Get(contents + "?ref=main", {{"Authorization", "Bearer t"}})->body;
    }());
    server.clear_requests();

    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);
    const auto put = json::parse(requests("PUT").at(0).body);
    EXPECT_EQ(put.at("sha"), existing.at("sha"));
}

TEST_F(PutWorkflowFile, ShaIsCopiedAsGitHubGaveIt) {
    github.answer_once("GET", contents, 200, R"({"content":"eA==\n"})");
    ASSERT_TRUE(put_workflow_file(settings, account, site_repo(), "main", text));
    EXPECT_TRUE(json::parse(requests("PUT").at(0).body).at("sha").is_null());

    github.answer_once("GET", contents, 200, R"({"content":null,"sha":17})");
    (void)put_workflow_file(settings, account, site_repo(), "main", text);
    EXPECT_EQ(json::parse(requests("PUT").at(1).body).at("sha"), 17);
}

TEST_F(PutWorkflowFile, ErrorOnReadingStillWritesWithoutSha) {
    github.answer_once("GET", contents, 403, R"({"message":"Resource not accessible"})");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_FALSE(json::parse(requests("PUT").at(0).body).contains("sha"));
}

TEST_F(PutWorkflowFile, UnreadableAnswersGiveNetwork) {
    github.answer_once("GET", contents, 200, "{");
    const auto read = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "network");
    EXPECT_TRUE(requests("PUT").empty());

    github.answer_once("PUT", contents, 201, "");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "network");
}

TEST_F(PutWorkflowFile, CommitWithoutShaGivesEmptyText) {
    github.answer_once("PUT", contents, 200, R"({"commit":{"sha":null}})");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_EQ(*written, std::optional<std::string>(""));
}

TEST_F(PutWorkflowFile, RefusalsAreSortedByTheirWords) {
    struct Case {
        int status;
        const char* body;
        const char* code;
    };
    const Case cases[] = {
        {409,
         R"({"message":"Repository rule violations found\n\nChanges must be made through a pull request."})",
         "branch-protected"},
        {422, R"({"message":"PROTECTED BRANCH update failed"})", "branch-protected"},
        {409, R"({"message":"Protected branch: workflow files need review"})", "branch-protected"},
        {403,
         R"({"message":"refusing to allow an OAuth App to update workflow without `workflow` scope"})",
         "github-needs-workflow"},
        {404, R"({"message":"Not Found"})", "github-failed"},
        {500, "", "github-failed"},
    };
    for (const auto& c : cases) {
        github.answer_once("PUT", contents, c.status, c.body);
        const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
        ASSERT_FALSE(written) << c.body;
        EXPECT_EQ(written.error().code, c.code) << c.body;
        EXPECT_EQ(written.error().detail, std::to_string(c.status) + " " +
                                              std::string(reason_phrase(c.status)) + " " + c.body);
    }
}

TEST_F(PutWorkflowFile, FakeProtectionAndScopeRefusals) {
    github.protect_branch("octocat", "site", "main");
    const auto protected_write = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_FALSE(protected_write);
    EXPECT_EQ(protected_write.error().code, "branch-protected");

    github.add_repo({.id = 5, .owner = "octocat", .name = "other"});
    github.refuse_workflow_writes("octocat", "other");
    auto other = site_repo();
    other.name = "other";
    const auto scope = put_workflow_file(settings, account, other, "main", text);
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error().code, "github-needs-workflow");
}

}  // namespace
}  // namespace kelvo::test
