// `publish_direct` end to end through the command layer: this computer downloads, checks,
// builds (with the node the fake channel serves) and uploads; the fake service then serves it.
#include "publish/publish_direct.h"

#include "publish_fixture.h"
#include "repo/node_tools.h"
#include "sites/site_records.h"

namespace kelvo::test {
namespace {

using nlohmann::json;
using Steps = std::vector<std::string>;

const std::string page = "<!doctype html>\n<h1>From here</h1>\n";

using PublishDirect = PublishTest;

TEST_F(PublishDirect, PublishesAPlainSiteWithoutTools) {
    // The docs folder is the site's root here: of the three files just docs/index.html is
    // uploaded, and the hidden file and the README stay behind.
    add_repo("site", {{"docs/index.html", page}, {"docs/.hidden", "x"}, {"README.md", "notes"}});
    // Remains of an earlier, interrupted publication; a run that gets past the account check has
    // to clear them, which the empty work folder below confirms.
    const auto leftover = leave_interrupted_work("site");

    const auto answer = publish("publish_direct", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(steps(), (Steps{"check", "build", "upload", "done"}));
    EXPECT_FALSE(find_node(data)) << "a plain site needs no Node.js";
    EXPECT_EQ(node.archive_downloads(), 0);
    const auto address = service.site_url("site");
    // The command's answer is the site record as JSON, and the same record must be found on disk
    // afterwards. The password is absent because protection was not asked for.
    EXPECT_EQ(*answer, to_json(Site{.repo = "octocat/site",
                                    .project = "site",
                                    .address = address,
                                    .password = std::nullopt,
                                    .commit = std::nullopt,
                                    .failed = std::nullopt,
                                    .cloud = true,
                                    .manual = true}));
    EXPECT_EQ(to_json(find_site(data, "octocat/site").value()), *answer);
    EXPECT_EQ(visit(address), std::pair(200, page));
    EXPECT_EQ(service.site("site")->files.size(), 1u);
    // The app is put on top once and released once, also when the publication fails, as the tests
    // further down show.
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(work_entries("site").empty());
    EXPECT_TRUE(repos.runs("octocat", "site").empty());
}

TEST_F(PublishDirect, InstallsNodeOnlyWhenABuildNeedsItAndItIsMissing) {
    // A build script in package.json is what makes Node.js necessary. The page computes 6 * 7, so
    // serving 42 proves that the script was run and not merely copied.
    add_repo("site", {{"package.json", R"({"name": "built", "version": "1.0.0", "private": true,
                                   "scripts": {"build": "node build.mjs"}})"},
                      {"build.mjs",
                       "import { mkdirSync, writeFileSync } from 'node:fs';\n"
                       "mkdirSync('dist', { recursive: true });\n"
                       "writeFileSync('dist/index.html', `<p>built ${6 * 7}</p>\\n`);\n"}});
    const auto first = publish("publish_direct", "site", false);
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(steps(), (Steps{"check", "tools", "build", "upload", "done"}));
    EXPECT_TRUE(find_node(data));
    EXPECT_EQ(visit(service.site_url("site")), std::pair(200, std::string("<p>built 42</p>\n")));

    // Remembers how many events the first publication produced, to cut them off the steps below.
    // This works while each recorded event yields exactly one step.
    const auto events = app.events().size();
    const auto second = publish("publish_direct", "site", false);
    ASSERT_TRUE(second) << to_string(second.error());
    Steps again = steps();
    again.erase(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(events));
    // The tools step is gone because Node.js from the first run is found again, and the download
    // count stays at one for both runs.
    EXPECT_EQ(again, (Steps{"check", "build", "upload", "done"}));
    EXPECT_EQ(node.archive_downloads(), 1);
}

TEST_F(PublishDirect, AnActionsSiteKeepsItsNameAndPassword) {
    add_repo("site", {{"index.html", page}});
    // The service already knows the site under a name other than the repository's, so falling back
    // to "site" would show up in the address.
    register_site("kept-name", "amber-apple-berry-11");
    ASSERT_TRUE(save_site(data, Site{.repo = "octocat/site",
                                     .project = "kept-name",
                                     .address = service.site_url("kept-name"),
                                     .password = "amber-apple-berry-11",
                                     .commit = "abc",
                                     .failed = std::nullopt,
                                     .cloud = true,
                                     .manual = false}));
    const auto answer = publish("publish_direct", "site", true);
    ASSERT_TRUE(answer) << to_string(answer.error());
    // Name, address and password carry over from the stored record. The commit is cleared and
    // manual becomes true, since this publication did not come from a run on GitHub.
    const auto expected = Site{.repo = "octocat/site",
                               .project = "kept-name",
                               .address = service.site_url("kept-name"),
                               .password = "amber-apple-berry-11",
                               .commit = std::nullopt,
                               .failed = std::nullopt,
                               .cloud = true,
                               .manual = true};
    EXPECT_EQ(find_site(data, "octocat/site"), expected);
    // Without the password the service refuses with 401; with the old one it serves the new page.
    EXPECT_EQ(visit(service.site_url("kept-name")).first, 401);
    EXPECT_EQ(visit(service.site_url("kept-name"), "amber-apple-berry-11"), std::pair(200, page));

    // Without "protect" the password goes.
    const auto open = publish("publish_direct", "site", false);
    ASSERT_TRUE(open) << to_string(open.error());
    // The key stays in the answer with a null value, and the service must drop its password as
    // well, or the page would still be refused.
    EXPECT_EQ((*open)["password"], nullptr);
    EXPECT_EQ(service.site("kept-name")->password, std::nullopt);
    EXPECT_EQ(visit(service.site_url("kept-name")), std::pair(200, page));
}

TEST_F(PublishDirect, ARefusedUploadChangesNoRecord) {
    add_repo("site", {{"index.html", page}});
    // The address is one the fake service would not hand out, so any rewrite of the record after
    // the failed upload is visible in the comparison.
    const Site stored{.repo = "octocat/site",
                      .project = "site",
                      .address = "https://site.test/",
                      .password = "amber-apple-berry-11",
                      .commit = std::nullopt,
                      .failed = std::nullopt,
                      .cloud = true,
                      .manual = true};
    ASSERT_TRUE(save_site(data, stored));
    // Makes the service refuse the publish request itself, after the checks and the build have
    // succeeded.
    service.force(FakeService::Route::publish, FakeService::Answer::error(413, "too-big", "big"));
    const auto answer = publish("publish_direct", "site", true);
    ASSERT_FALSE(answer);
    // The code is the service's own, and the detail joins the HTTP status with its reason phrase,
    // then the code and the message.
    EXPECT_EQ(answer.error(), make_problem("too-big", "413 Payload Too Large too-big: big"));
    // The upload step was announced before the refusal, and done must not follow it.
    EXPECT_EQ(steps(), (Steps{"check", "build", "upload"}));
    EXPECT_EQ(find_site(data, "octocat/site"), stored);
    // The work folder is emptied on failure too, not just after a success.
    EXPECT_TRUE(work_entries("site").empty());
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

// Each file the service lacks goes over a connection the publication opened before: a first
// publication of many files does not pay for a new connection per file.
TEST_F(PublishDirect, ManyMissingFilesGoOverAFewConnections) {
    FakeGitHubRepos::Files files{{"index.html", page}};
    // Counts from 1 to 199, which with index.html makes 200 files. Each page carries its number,
    // so no two have the same contents and each needs an upload of its own.
    for (int i = 1; i < 200; ++i) {
        files["pages/" + std::to_string(i) + ".html"] = "<p>page " + std::to_string(i) + "</p>\n";
    }
    add_repo("site", files);

    const auto answer = publish("publish_direct", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error());
    // One PUT for each file shows that the connection limits below are met by reusing connections,
    // not by sending fewer files.
    EXPECT_EQ(service_requests("PUT", "/api/blobs/"), 200u);
    EXPECT_EQ(service.site("site")->files.size(), 200u);
    // One per client the publication makes; the site's probe is the second.
    EXPECT_LE(service_server.connections(), 2u);
    // The account's check, then what the account's client asks of GitHub.
    EXPECT_LE(github_server.connections(), 2u);
}

TEST_F(PublishDirect, NoAccountTouchesNothing) {
    // Removing the stored GitHub account signs the user out before the command starts.
    std::filesystem::remove(gh_path(settings, data));
    const auto leftover = leave_interrupted_work("site");
    const auto answer = publish("publish_direct", "site", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("github-signed-out"));
    // Not even the check step is reported, so the account is looked at before the first step.
    EXPECT_TRUE(steps().empty());
    // The leftover survives, unlike in a publication that goes ahead: clearing old work must come
    // after the account check.
    EXPECT_TRUE(std::filesystem::exists(leftover / "leftover"));
    // The app was already put on top when the account check failed, so the release has to happen
    // on this early exit too.
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kelvo::test
