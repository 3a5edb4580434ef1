// What real website projects showed: a site generator's template, a build for a sub-path, a
// static site tool's own output folder and secrets in their less common forms, each through
// both routes. Through GitHub Actions the workflow script decides what a build makes, in the
// fake GitHub's real run of the committed workflow.
#include <algorithm>
#include <sstream>

#include "github/workflow_file.h"
#include "publish_fixture.h"
#include "sites/site_records.h"

namespace kelvo::test {
namespace {

using nlohmann::json;
using Steps = std::vector<std::string>;

const std::string jekyll_page =
    "---\nlayout: default\ntitle: Home\n---\n<ul>\n{% for post in paginator.posts %}\n"
    "  <li><a href=\"{{ post.url | relative_url }}\">{{ post.title }}</a></li>\n{% endfor %}\n"
    "</ul>\n";

const FakeGitHubRepos::Files jekyll_blog = {
    {"_config.yml", "title: Blog\npaginate: 5\n"},
    {"_layouts/default.html", "<html><body>{{ content }}</body></html>"},
    {"index.html", jekyll_page},
};

// A project whose `build.mjs` runs as its build, with `dependency` installed from a local folder
// so npm needs no network.
FakeGitHubRepos::Files built_project(const std::string& dependency, const std::string& build,
                                     FakeGitHubRepos::Files more = {}) {
    json package = {{"name", "tiny"},
                    {"version", "1.0.0"},
                    {"private", true},
                    {"scripts", {{"build", "node build.mjs"}}},
                    {"devDependencies", {{dependency, "file:./dep"}}}};
    more["package.json"] = package.dump();
    more["dep/package.json"] = json{{"name", dependency}, {"version", "1.0.0"}}.dump();
    more["build.mjs"] =
        "import { mkdirSync, writeFileSync } from 'node:fs';\n"
        "const put = (path, text) => { mkdirSync(path.slice(0, path.lastIndexOf('/')), "
        "{ recursive: true }); writeFileSync(path, text); };\n" +
        build;
    return more;
}

// A Vite app built for GitHub Pages at /cafe/: its page loads everything from under /cafe/.
FakeGitHubRepos::Files vite_for_sub_path() {
    return built_project("vite",
                         "put('dist/index.html', '<!doctype html><script type=\"module\" "
                         "src=\"/cafe/assets/index-4f3a.js\"></script><link rel=\"stylesheet\" "
                         "href=\"/cafe/assets/index-77d0.css\"><div id=\"root\"></div>');\n"
                         "put('dist/assets/index-4f3a.js', 'run()');\n"
                         "put('dist/assets/index-77d0.css', 'body{}');\n",
                         {{"vite.config.js",
                           "import { defineConfig } from 'vite'\n"
                           "export default defineConfig({ base: '/cafe/' })\n"}});
}

// Docusaurus writes its site to "build", not to the "dist" its packages suggest.
FakeGitHubRepos::Files docusaurus_site() {
    return built_project("@docusaurus/core",
                         "put('build/index.html', '<h1>Docs</h1>');\n"
                         "put('build/assets/css/styles.css', 'h1{}');\n");
}

enum class Route { actions, computer };

class SiteChecks : public PublishTest, public ::testing::WithParamInterface<Route> {
protected:
    Result<Json> publish_site(bool protect = false) {
        return publish(GetParam() == Route::actions ? "publish" : "publish_direct", "site",
                       protect);
    }
    bool workflow_written() const {
        return repos.file("octocat", "site", "main", ".github/workflows/kelvopost.yml").has_value();
    }
};

INSTANTIATE_TEST_SUITE_P(Routes, SiteChecks, ::testing::Values(Route::actions, Route::computer),
                         [](const auto& info) {
                             return info.param == Route::actions ? "actions" : "computer";
                         });

TEST_P(SiteChecks, AGeneratorsTemplateIsNeverPublished) {
    add_repo("site", jekyll_blog);
    const auto answer = publish_site();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("needs-generator", "index.html"));
    EXPECT_EQ(steps(), Steps{"check"});
    EXPECT_TRUE(service_server.requests().empty());
    EXPECT_FALSE(workflow_written());
    EXPECT_FALSE(find_site(data, "octocat/site"));
    EXPECT_TRUE(work_entries("site").empty());
}

TEST_P(SiteChecks, APageWhoseScriptIsNotOnTheSiteIsNeverPublished) {
    add_repo("site", {{"docs/index.html",
                       "<link rel=\"stylesheet\" href=\"/css/site.css\">"
                       "<script src=\"/js/app.js\"></script>"},
                      {"docs/css/site.css", "body{}"},
                      {"js/app.js", "left outside the published folder"}});
    const auto answer = publish_site();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("missing-asset", "/js/app.js"));
    EXPECT_EQ(steps(), GetParam() == Route::actions ? Steps{"check"} : (Steps{"check", "build"}));
    EXPECT_TRUE(service_server.requests().empty());
    EXPECT_FALSE(workflow_written());
    EXPECT_TRUE(work_entries("site").empty());
}

TEST_P(SiteChecks, AStaticSiteToolsOwnOutputFolderIsPublished) {
    add_repo("site", docusaurus_site());
    const auto answer = publish_site();
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    const auto address = service.site_url("site");
    EXPECT_EQ(visit(address), std::pair(200, std::string("<h1>Docs</h1>")));
    EXPECT_EQ(visit(address + "assets/css/styles.css"), std::pair(200, std::string("h1{}")));
    EXPECT_EQ(service.site("site")->files.size(), 2u);
}

TEST_P(SiteChecks, SecretsInTheirLessCommonForms) {
    add_repo("site",
             {{"index.html", "<h1>Hi</h1>"},
              {"deploy/token.txt", "gho_" + std::string(36, 'x')},
              {"scripts/aws.sh", "export AWS_ACCESS_KEY_ID=ASIA" + std::string(16, 'Q')},
              {"keys/backup.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQdGBGX\n"},
              {".envrc", "export API_KEY=1\n"},
              {"README.md", "Set aws_access_key_id = AKIAIOSFODNN7EXAMPLE in ~/.aws/credentials"}});
    const auto answer = publish_site();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "secrets");
    std::vector<std::string> findings;
    std::istringstream lines(answer.error().detail.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        findings.push_back(line);
    }
    std::ranges::sort(findings);
    EXPECT_EQ(findings, (std::vector<std::string>{
                            ".envrc: a .env file", "deploy/token.txt: a GitHub token",
                            "keys/backup.asc: a private key", "scripts/aws.sh: an AWS key"}));
    EXPECT_EQ(steps(), Steps{"check"});
    EXPECT_TRUE(service_server.requests().empty());
}

// Its page only shows what the build made; through GitHub Actions the run says what is wrong.
using SubPathBuild = PublishTest;

TEST_F(SubPathBuild, FromThisComputerNamesTheFileAndTheSetting) {
    add_repo("site", vite_for_sub_path());
    const auto answer = publish("publish_direct", "site", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              make_problem("missing-asset", "/cafe/assets/index-4f3a.js\nbase\nvite.config.js"));
    EXPECT_EQ(steps(), (Steps{"check", "tools", "build"}));
    EXPECT_TRUE(service_server.requests().empty());
    EXPECT_TRUE(work_entries("site").empty());
}

TEST_F(SubPathBuild, GitHubsRunFailsAndSaysWhy) {
    add_repo("site", vite_for_sub_path());
    const auto answer = publish("publish", "site", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "build-failed") << to_string(answer.error());
    const auto runs = repos.runs("octocat", "site");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(answer.error().detail, repos.run_url("octocat", "site", runs.front().id));
    EXPECT_NE(actions.log(runs.front().id)
                  .find("::error::The main page loads /cafe/assets/index-4f3a.js, which the site "
                        "does not have, so visitors would get a blank page. The project is built "
                        "for a sub-path: remove base from vite.config.js."),
              std::string::npos)
        << actions.logs();
    EXPECT_FALSE(service.site("site")->published);
    EXPECT_FALSE(find_site(data, "octocat/site"));
}

// After the first publication every push is GitHub's: a push that would break the site fails its
// run, and the site stays as it was.
TEST_F(SubPathBuild, APushThatWouldBreakThePublishedSiteLeavesItAsItWas) {
    const std::string page = "<link rel=\"stylesheet\" href=\"/site.css\"><h1>Cafe</h1>";
    add_repo("site", {{"index.html", page}, {"site.css", "h1{}"}});
    const auto answer = publish("publish", "site", false);
    ASSERT_TRUE(answer) << to_string(answer.error()) << actions.logs();
    const auto address = service.site_url("site");
    ASSERT_EQ(visit(address), std::pair(200, page));

    const struct {
        const char* path;
        std::string content;
        std::string error;
    } pushes[] = {
        {"index.html", jekyll_page,
         "::error::index.html is a template that a site generator such as Jekyll must turn into a "
         "page first: the project needs a build that does it."},
        {"index.html", "<script src=\"/app.js\"></script><h1>Cafe</h1>",
         "::error::The main page loads /app.js, which the site does not have, so visitors would "
         "get a blank page."},
    };
    for (const auto& push : pushes) {
        SCOPED_TRACE(push.content);
        repos.commit("octocat", "site", "main", push.path, push.content);
        ASSERT_TRUE(actions.wait_idle(std::chrono::seconds(60)));
        const auto run = repos.runs("octocat", "site").front();
        EXPECT_EQ(run.conclusion, "failure");
        EXPECT_NE(actions.log(run.id).find(push.error), std::string::npos) << actions.log(run.id);
        EXPECT_EQ(visit(address), std::pair(200, page));
    }
}

}  // namespace
}  // namespace kelvo::test
