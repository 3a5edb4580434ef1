/*
 * Checks the workflow file that puts a site online: its template, the filling in of values, and
 * the writing of the result to a repository. The rendering tests work on text alone and mostly
 * look for exact lines, because a value is escaped differently in a quoted YAML string and in a
 * comment. The writing tests use the fake GitHub: put_workflow_file reads the present file with
 * GET and, unless it already holds the same text, sends a PUT. Its success carries the new
 * commit's sha, or no value when nothing was written.
 */
#include "github/workflow_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "github/pull_request.h"
#include "repo_fixture.h"
#include "support/text.h"
#include "workflow_values.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Reads in binary mode so that line ends are compared as stored. A file that cannot be opened
// gives empty text and no error, so the caller has to check for that before comparing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches do not overlap, as each search starts behind the last match. The part must not be empty:
// the position would then never advance and the loop would not end.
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
    // The counts above add up to 2 + 1 + 1 + 1 = 5, so a misspelled or additional placeholder
    // shows up here.
    EXPECT_EQ(count(text, "{{"), 5u);
    // The values that GitHub reads are quoted; the others stand in comments.
    EXPECT_EQ(count(text, "[\"{{BRANCH}}\"]"), 1u);
    EXPECT_EQ(count(text, ": \"{{SITE}}\"\n"), 1u);
    EXPECT_EQ(count(text, ": \"{{SERVICE}}\"\n"), 1u);
    EXPECT_EQ(count(text, "# Kelvopost: after every change saved to {{BRANCH}}, GitHub"), 1u);
    EXPECT_EQ(count(text, "# and puts it online at {{ADDRESS}}\n"), 1u);
    EXPECT_EQ(count(text, "${{"), 0u) << "the script holds nothing GitHub would evaluate";
    EXPECT_TRUE(text.ends_with("\n     node \"$RUNNER_TEMP/kelvopost.mjs\"\n"));
    // YAML does not allow tabs as indentation.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);  // no trailing blanks, not even on empty lines
}

TEST(RenderWorkflow, MatchesTheReviewedSample) {
    Settings settings;
    settings.service_base = "https://service.test";
    const auto text =
        render_workflow(settings, "main", "my-site", "https://my-site.kelvopost.site");
    // KELVO_SOURCE_DIR has to expand to a string literal, since it is joined to the path simply by
    // standing next to it.
    const auto expected = read_file(KELVO_SOURCE_DIR "/tests/github/data/kelvopost-sample.yml");
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(text) << to_string(text.error());
    // The comparison is exact, so a change to the template needs the matching change in the sample
    // file.
    EXPECT_EQ(*text, expected);
}

// The file goes into every user's repository, and on a protected branch into the pull request they
// are asked to merge: small, in lines a reviewer can read.
TEST(RenderWorkflow, StaysSmallForAnOrdinaryRepository) {
    Settings settings;
    settings.service_base = "https://api.kelvopost.com";
    const auto text =
        render_workflow(settings, "main", "olena-cafe", "https://olena-cafe.kelvopost.site");
    ASSERT_TRUE(text) << to_string(text.error());
    EXPECT_LT(text->size(), 30'000u);
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text->size();) {
        // For a last line without a line feed, find gives npos and min turns that into the text's
        // size, so this line is measured too and the loop then ends. Lengths are in bytes, so a
        // Cyrillic letter counts as two.
        const auto end = std::min(text->find('\n', at), text->size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LE(longest, 300u);
}

// Replacing one placeholder after another could turn the branch "b{{SITE}}" into "bs{{ADDRESS}}"
// and then pull in the address as well. The expected lines hold each value just as it was passed.
TEST(RenderWorkflow, FillsInOnePass) {
    Settings settings;
    settings.service_base = "https://svc.test";
    // A value that holds a placeholder keeps it: no value is searched again.
    const auto text =
        render_workflow(settings, "b{{SITE}}", "s{{ADDRESS}}", "https://a.test/{{BRANCH}}");
    ASSERT_TRUE(text) << to_string(text.error());
    EXPECT_NE(text->find("saved to b{{SITE}}, GitHub"), std::string::npos);
    EXPECT_NE(text->find("online at https://a.test/{{BRANCH}}\n"), std::string::npos);
    EXPECT_NE(text->find("branches: [\"b{{SITE}}\"]\n"), std::string::npos);
    EXPECT_NE(text->find("KELVO_SITE: \"s{{ADDRESS}}\"\n"), std::string::npos);
    EXPECT_NE(text->find("KELVOPOST: \"https://svc.test\"\n"), std::string::npos);
}

TEST(RenderWorkflow, WritesEachValueEscapedForWhereItStands) {
    Settings settings;
    settings.service_base = "https://svc.test/\"x";
    const struct {
        std::string branch;
        std::string site;
        std::string address;
        // GitHub reads the branch filter as a pattern, so its special characters need a backslash,
        // and the quoted YAML string needs that backslash doubled: "release+1" is written as
        // "release\\+1", which YAML reads as "release\+1". A plain quote gets only the single
        // backslash of the YAML string.
        std::string filter_line;
        // Without the quotes YAML would read "null" as no value and "0x10" as a number. The
        // invalid byte 0xFF becomes U+FFFD, so the file stays valid UTF-8.
        std::string site_line;
        std::string comment_lines;
    } cases[] = {
        {"main", "null", "https://a.test", R"(branches: ["main"])", R"(KELVO_SITE: "null")",
         "saved to main, GitHub builds the site\n# and puts it online at https://a.test\n"},
        {"fix\"q", "a\\b", "https://a.test/\"\\", R"(branches: ["fix\"q"])",
         R"(KELVO_SITE: "a\\b")",
         "saved to fix\"q, GitHub builds the site\n# and puts it online at https://a.test/\"\\\n"},
        {"release+1", "0x10", "https://a.test", R"(branches: ["release\\+1"])",
         R"(KELVO_SITE: "0x10")", "saved to release+1, GitHub"},
        {"!a*b?[c]", "x", "https://a.test", R"(branches: ["\\!a\\*b\\?\\[c\\]"])",
         R"(KELVO_SITE: "x")", "saved to !a*b?[c], GitHub"},
        {"tab\t", "\n\x7f\xc2\x85\u2028\ufeff\uffff", "https://a.test/\r\ndefaults:",
         "branches: [\"tab\\u0009\"]", R"(KELVO_SITE: "\u000A\u007F\u0085\u2028\uFEFF\uFFFF")",
         "saved to tab\\u0009, GitHub builds the site\n"
         "# and puts it online at https://a.test/\\u000D\\u000Adefaults:\n"},
        {"a\u0085b\u2028c\u2029d", "x", "https://a.test/\u0085x",
         R"(branches: ["a\u0085b\u2028c\u2029d"])", R"(KELVO_SITE: "x")",
         "saved to a\\u0085b\\u2028c\\u2029d, GitHub builds the site\n"
         "# and puts it online at https://a.test/\\u0085x\n"},
        {"ü/дім", "\xff", "https://сайт.test/", R"(branches: ["ü/дім"])", "KELVO_SITE: \"\ufffd\"",
         "saved to ü/дім, GitHub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter_line);
        const auto text = render_workflow(settings, c.branch, c.site, c.address);
        ASSERT_TRUE(text) << to_string(text.error());
        // The search includes the line feeds and the indentation, so the value has to fill its
        // line with nothing before or after it. Finding the value alone would also accept a line
        // with something added.
        EXPECT_NE(text->find("\n  " + c.filter_line + "\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\n     " + c.site_line + "\n"), std::string::npos) << *text;
        // The service address is the same for all cases and holds a quote, so its escaping is
        // checked along with each of them.
        EXPECT_NE(text->find("\n     KELVOPOST: \"https://svc.test/\\\"x\"\n"), std::string::npos);
        EXPECT_NE(text->find("# Kelvopost: after every change " + c.comment_lines),
                  std::string::npos)
            << *text;
    }
}

// Whatever the values, the file has the template's lines: no value breaks a line for any YAML
// reader (YAML 1.1 ones also end a line at NEL and the Unicode separators), and no character
// YAML refuses is written raw.
TEST(RenderWorkflow, KeepsTheTemplatesLinesWhateverTheValues) {
    Settings settings;
    settings.service_base = "https://service.test";
    // Taken from the template itself, so the expected number follows when the template gains or
    // loses a line.
    const auto lines = count(workflow_template(), "\n");
    for (const auto& v : workflow_values()) {
        SCOPED_TRACE(v.name);
        const auto text = render_workflow(settings, v.branch, v.site, v.address);
        ASSERT_TRUE(text) << to_string(text.error());
        EXPECT_EQ(count(*text, "\n"), lines);
        for (const char* raw : {"\r", "\x0b", "\x0c", "\x01", "\x7f", "\u0085", "\u2028", "\u2029",
                                "\ufeff", "\ufffe", "\uffff", "\u0080", "\u009f"}) {
            // The message shows the first byte as a number, because most of these characters would
            // be invisible in the output. For the characters of several bytes that is only the
            // lead byte.
            EXPECT_EQ(text->find(raw), std::string::npos) << static_cast<int>(raw[0]);
        }
        // The template opens with six comment lines, among them those that hold the branch and the
        // address. A value that broke out of its comment would put a line without "#" among them.
        // Each step moves to the character behind the next line feed.
        for (std::size_t line = 0, at = 0; line < 6; ++line, at = text->find('\n', at) + 1) {
            EXPECT_EQ(text->at(at), '#') << "line " << line + 1;
        }
    }
}

// GitHub reads "${{" as the start of an expression wherever it is not a comment: in the site's
// environment it would hand the step what it names, and in the branch filter GitHub refuses the
// file, so no run would ever start.
TEST(RenderWorkflow, RefusesValuesGitHubWouldEvaluate) {
    Settings settings;
    settings.service_base = "https://service.test";
    const struct {
        std::string branch;
        std::string site;
        std::string service;
        std::string detail;
    } cases[] = {
        {"main${{", "x", "https://service.test",
         R"(the default branch "main${{" holds "${{", which GitHub would read as an expression)"},
        {"main", "${{ github.token }}", "https://service.test",
         R"(the site name "${{ github.token }}" holds "${{", which GitHub would read as an expression)"},
        {"main", "x", "https://s.test/${{ secrets.X }}",
         R"(the service address "https://s.test/${{ secrets.X }}" holds "${{", which GitHub would read as an expression)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        settings.service_base = c.service;
        // The address holds "${{" in all these cases as well, yet the expected detail names the
        // branch, the site or the service, never the address.
        const auto text = render_workflow(settings, c.branch, c.site, "https://a.test/${{ x }}");
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), make_problem("github-failed", c.detail));
    }
    // In the comment only, the address is text.
    settings.service_base = "https://service.test";
    EXPECT_TRUE(render_workflow(settings, "main", "x", "https://a.test/${{ x }}"));
    // Half of the marker is harmless: "$" or "{{" alone starts no expression. The two halves
    // cannot meet in the file either, as each value stands in quotes of its own.
    EXPECT_TRUE(render_workflow(settings, "main$", "x{{", "https://a.test/"));
}

class PutWorkflowFile : public RepoSideTest {
protected:
    std::string text =
        "name: Kelvopost\n# a file long enough that GitHub breaks its Base64 into several lines\n";
    const std::string path = ".github/workflows/kelvopost.yml";
    // The API address of the same file as path. The two have to change together, or the canned
    // answers would no longer match the requests.
    const std::string contents = "/repos/octocat/site/contents/.github/workflows/kelvopost.yml";
};

TEST_F(PutWorkflowFile, WritesANewFileWithoutSha) {
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    ASSERT_TRUE(written->has_value());
    // Two layers are unwrapped here: the Result says whether the call failed, the optional inside
    // it whether a commit was made.
    EXPECT_EQ(**written, *github.branch_head("octocat", "site", "main"));
    EXPECT_EQ(github.file("octocat", "site", "main", path), text);

    const auto puts = requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, contents);
    // The whole body is compared, so a "sha" would fail the test. GitHub creates a file when it is
    // absent and expects it when one is replaced.
    EXPECT_EQ(
        json::parse(puts[0].body),
        (json{{"message", "Add Kelvopost"}, {"content", base64_encode(text)}, {"branch", "main"}}));
    // Reading names the branch in the query, while writing names it in the JSON body, so each side
    // needs its own check.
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
    // The insertions go from back to front, 48, 40, 20, so an earlier one does not shift the place
    // of a later one. They bring in ASCII and Unicode white space. If any of it were kept or ended
    // the decoding, the contents would seem changed and a PUT would follow.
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
    // Unencoded, "&ref=main" would become a second query parameter, "+" could be read as a space,
    // and "#" would cut off the rest.
    const std::string branch = "dev&ref=main+x #1";
    github.add_repo({.id = 8, .owner = "octocat", .name = "odd", .default_branch = branch});
    auto repo = site_repo();
    repo.name = "odd";
    repo.default_branch = branch;
    ASSERT_TRUE(put_workflow_file(settings, account, repo, branch, text));
    EXPECT_EQ(github.file("octocat", "odd", branch, path), text);
    // The first call cannot show a wrong branch on reading, since the file is new and gets written
    // in any case. Only this second call, which must find its own text again, proves that the read
    // and the write address the same branch.
    const auto again = put_workflow_file(settings, account, repo, branch, text);
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_FALSE(again->has_value()) << "read back from the same branch";
}

TEST_F(PutWorkflowFile, ChangedFileIsWrittenWithItsSha) {
    github.commit("octocat", "site", "main", path, text + "x");
    // The expected sha is fetched straight from the fake, not through the code under test. The
    // record is cleared afterwards, so it holds only what put_workflow_file sends.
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
    // "eA==" decodes to "x", which differs from the text, so a PUT follows. The answer has no sha,
    // and the body then carries a null instead of leaving the field out.
    github.answer_once("GET", contents, 200, R"({"content":"eA==\n"})");
    ASSERT_TRUE(put_workflow_file(settings, account, site_repo(), "main", text));
    EXPECT_TRUE(json::parse(requests("PUT").at(0).body).at("sha").is_null());

    // Null contents count as different from the text, and the sha is passed on as the number 17,
    // without being turned into text.
    github.answer_once("GET", contents, 200, R"({"content":null,"sha":17})");
    // Only the request that was sent matters here, not how the call ends. It is the second PUT in
    // the record, hence at(1) below.
    ignore_failure(put_workflow_file(settings, account, site_repo(), "main", text));
    EXPECT_EQ(json::parse(requests("PUT").at(1).body).at("sha"), 17);
}

TEST_F(PutWorkflowFile, ErrorOnReadingStillWritesWithoutSha) {
    // A refused read is not returned as the error. It is handled like a missing file, and the
    // answer to the PUT decides the outcome.
    github.answer_once("GET", contents, 403, R"({"message":"Resource not accessible"})");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_FALSE(json::parse(requests("PUT").at(0).body).contains("sha"));
}

TEST_F(PutWorkflowFile, UnreadableAnswersGiveNetwork) {
    // Unlike an error status, a 200 with broken JSON stops the call before anything is written, as
    // the contents and the sha are then unknown.
    github.answer_once("GET", contents, 200, "{");
    const auto read = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "network");
    EXPECT_TRUE(requests("PUT").empty());

    // Status 201 means created, so a "network" problem from this step does not tell a caller that
    // nothing was written.
    github.answer_once("PUT", contents, 201, "");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "network");
}

TEST_F(PutWorkflowFile, CommitWithoutShaGivesEmptyText) {
    github.answer_once("PUT", contents, 200, R"({"commit":{"sha":null}})");
    const auto written = put_workflow_file(settings, account, site_repo(), "main", text);
    ASSERT_TRUE(written) << to_string(written.error());
    // Empty text still reports a write. Only an optional without a value means that the file was
    // left alone.
    EXPECT_EQ(*written, std::optional<std::string>(""));
}

TEST_F(PutWorkflowFile, RefusalsAreSortedByTheirWords) {
    struct Case {
        int status;
        const char* body;
        const char* code;
    };
    // The message decides, not the status: 409 and 422 both lead to "branch-protected", whatever
    // the letter case. The third body speaks of workflow files as well, and the branch rule wins
    // over the missing scope. With no known wording the code is "github-failed".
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
        // The detail is made of the status, its reason phrase and the raw body, so for the empty
        // body of the 500 case it ends in a space.
        EXPECT_EQ(written.error().detail, std::to_string(c.status) + " " +
                                              std::string(reason_phrase(c.status)) + " " + c.body);
    }
}

// Here the fake refuses by its own rules instead of by prepared answers, so its wording has to be
// sorted to the same codes as the table above.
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
