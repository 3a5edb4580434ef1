// Runs the script of the rendered workflow file the way GitHub's runner does: the run step's
// literal block under bash with the step's environment, in a checkout of the repository, with
// the machine's node, against the fake publishing service and its identity-token endpoint.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fakes/fake_server.h"
#include "fakes/fake_service.h"
#include "fakes/page_cases.h"
#include "github/workflow_file.h"
#include "support/text.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Registered as the site's repoId and also put into the identity-token URL, so that the site and
// the token refer to the same repository.
constexpr std::uint64_t repo_id = 4242;

// A line of nothing but spaces, or an empty one, counts as indented by its whole length. The
// callers can then pass the result to substr and get "" where npos would throw.
std::size_t indentation(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                            : line.find_first_not_of(' ');
}

// The step's "run" literal block and its "env" map, read as a YAML parser reads them.
struct RunStep {
    // Each line ends in a newline and has lost the block's common indentation.
    std::string script;
    std::map<std::string, std::string> env;
};

// Reads just the layout the template uses: "env:" and "run: |" each alone on a line. Scripts and
// maps of several steps would run together in one RunStep, which works because the template has a
// single step with a script.
RunStep extract_run_step(const std::string& workflow) {
    std::vector<std::string> lines;
    std::istringstream in(workflow);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    RunStep step;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto trimmed = lines[i].substr(indentation(lines[i]));
        if (trimmed == "env:") {
            const auto outer = indentation(lines[i]);
            // The map ends at the first line that is not indented deeper than "env:". An empty
            // line has indentation 0 and ends it too.
            for (std::size_t j = i + 1; j < lines.size() && indentation(lines[j]) > outer; ++j) {
                const auto entry = lines[j].substr(indentation(lines[j]));
                // Splitting at the first colon followed by a space leaves the colon inside a URL
                // alone. For KELVO_SITE: "my-site" the colon is at 10, so the value starts at 12
                // with its opening quote.
                const auto colon = entry.find(": ");
                auto value = entry.substr(colon + 2);
                // The values here need no escapes: only the quotes go.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                step.env[entry.substr(0, colon)] = value;
            }
        }
        if (trimmed == "run: |") {
            const auto outer = indentation(lines[i]);
            // Zero means that the block's indentation is not known yet; the first line with text
            // sets it.
            std::size_t block = 0;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                // Has to come before the indentation test: an empty line has indentation 0 and
                // would otherwise end the script in the middle.
                if (lines[j].empty()) {
                    step.script += "\n";
                    continue;
                }
                if (indentation(lines[j]) <= outer) {
                    break;
                }
                if (block == 0) {
                    block = indentation(lines[j]);
                }
                // Only the first line's indentation is removed, so nested lines keep the rest: in
                // a block indented by 10, a line indented by 12 keeps two spaces.
                step.script += lines[j].substr(block) + "\n";
            }
        }
    }
    return step;
}

// A status of -1 means that the step did not start or was ended by a signal. The output holds
// stdout and stderr together in the order they were written.
struct Ran {
    int status = -1;
    std::string output;
};

// bash as GitHub runs a step: --noprofile --norc -eo pipefail, in the checkout. Started with
// posix_spawn rather than fork: the fake service's threads already run, and a forked copy of this
// process can hang on a lock one of them held.
Ran run_step(const fs::path& checkout, const fs::path& script,
             const std::map<std::string, std::string>& env) {
    // The child gets this process's environment with the entries of env put over it.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited variable that env also sets is dropped, because with two entries of one
        // name it is up to the program which of them it sees.
        if (!env.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : env) {
        entries.push_back(name + "=" + value);
    }
    // The timeout command ends a step that hangs after 120 seconds, which also ends the read loop
    // below instead of blocking the test run.
    std::vector<std::string> args{"timeout", "120", "bash",     "--noprofile",
                                  "--norc",  "-eo", "pipefail", script.string()};
    // These pointers lead into the strings of entries, as those of argv do into args. Neither
    // vector may change from here until the spawn, since growing would move the strings.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    // Both arrays have to end in a null pointer, as that is the only way the spawn learns their
    // length.
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps the child from inheriting the two original descriptors. The copies that
    // dup2 makes at 1 and 2 do not carry the flag and survive the exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // The folder is changed in the child alone. Changing it in this process would affect the
    // server's threads as well.
    posix_spawn_file_actions_addchdir_np(&actions, checkout.c_str());
    pid_t child = -1;
    // posix_spawnp returns the error number itself and does not promise to set errno, hence
    // strerror(failed) below. The command is looked up on PATH.
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {.status = -1,
                .output = std::string("could not start the step: ") + std::strerror(failed)};
    }
    // While this process holds a write end of its own, the read below would never come to the end
    // of the output.
    close(pipe_fds[1]);
    Ran ran;
    char buffer[4096];
    // The output is read to its end before waitpid. The other way round, a step that fills the
    // pipe would block on writing while this process waits for it to exit.
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        ran.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Makes missing parent folders and replaces an existing file, which tests use to change a page
// between two runs. Binary mode keeps the bytes equal to those the tests hash.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A test fills the checkout, registers the site with set_up_site() when the service should know
// it, and calls run_workflow(). It then looks at the exit status, the output, the files the fake
// service holds and the requests the server recorded. The workflow may run several times in one
// test, over the same checkout and the same service state.
class WorkflowScript : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so a machine without node gives
        // this one message and not a string of later failures.
        ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0)
            << "node is needed (scripts/test installs it)";
        server.start();
        service.accept_user_token("user-token", "octocat");
        // The process id and test name keep test programs that run side by side apart. The name of
        // a parameterised test contains a slash, so root is then a nested folder and needs
        // create_directories.
        root = fs::temp_directory_path() /
               ("kelvo-script-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run could carry the same name.
        fs::remove_all(root);
        checkout = root / "checkout";
        fs::create_directories(checkout);
        fs::create_directories(root / "runner");
    }

    void TearDown() override { fs::remove_all(root); }

    // The site as the application registers it before the workflow first runs.
    void set_up_site() {
        // This call goes through the same server and is recorded as well. Tests that expect
        // nothing to be sent therefore clear the requests after it.
        httplib::Client client(server.url());
        const auto answer = client.Post(
            "/api/sites/my-site/setup", {{"Authorization", "Bearer user-token"}},
            json{{"password", nullptr}, {"repoId", repo_id}}.dump(), "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // Renders the workflow, cuts out its script and environment, adds the variables a runner would
    // supply and starts bash in the checkout. An empty request_token stands for the one the fake
    // service accepts; any other value is passed on as it is.
    Ran run_workflow(std::string request_token = "") {
        Settings settings;
        settings.service_base = server.url();
        const auto workflow =
            render_workflow(settings, "main", "my-site", service.site_url("my-site")).value();
        const auto step = extract_run_step(workflow);
        EXPECT_EQ(step.env.at("KELVOPOST"), server.url());
        EXPECT_EQ(step.env.at("KELVO_SITE"), "my-site");
        // The script is kept beside the checkout and not in it, so it can't end up among the
        // published files.
        write(root / "step.sh", step.script);

        auto env = step.env;
        env["RUNNER_TEMP"] = (root / "runner").string();
        env["ACTIONS_ID_TOKEN_REQUEST_URL"] = service.identity_request_url(repo_id);
        env["ACTIONS_ID_TOKEN_REQUEST_TOKEN"] =
            request_token.empty() ? service.identity_request_token() : request_token;
        // A home folder of its own keeps npm away from the user's settings and cache, and TearDown
        // removes it with the rest.
        env["HOME"] = (root / "home").string();
        // npm reads npm_config_ variables as settings. These three switch off the audit, the
        // funding notes and the update check, which would add network calls or noise to the
        // output.
        env["npm_config_audit"] = "false";
        env["npm_config_fund"] = "false";
        env["npm_config_update_notifier"] = "false";
        return run_step(checkout, root / "step.sh", env);
    }

    // Maps each path to the SHA-256 of its content in hex. A site the service does not know gives
    // an empty map, the same as a site without files.
    std::map<std::string, std::string> published_files() {
        const auto site = service.site("my-site");
        return site ? site->files : std::map<std::string, std::string>{};
    }

    // Has to be declared before service, which is built with a reference to it: members are
    // initialised in the order of declaration and destroyed in reverse.
    FakeServer server;
    FakeService service{server};
    // Holds everything a test writes: the checkout, the runner's temporary folder, npm's home and
    // step.sh.
    fs::path root;
    fs::path checkout;
};

TEST_F(WorkflowScript, PublishesAPlainSiteFromDocsWithoutHiddenFilesPackagesOrNotes) {
    set_up_site();
    write(checkout / "README.md", "readme");
    // Without an index.html this folder must be passed over in favour of docs.
    write(checkout / "public" / "style.css", "not a site folder without index.html");
    write(checkout / "docs" / "index.html", "<h1>Home</h1>");
    // The same bytes as index.html under a second path: both paths are published, but the content
    // is uploaded once.
    write(checkout / "docs" / "copy.html", "<h1>Home</h1>");
    write(checkout / "docs" / "css" / "site.css", "body{}");
    write(checkout / "docs" / "sub" / "page.html", "<p>page</p>");
    write(checkout / "docs" / ".env", "SECRET=1");
    write(checkout / "docs" / ".well-known" / "x.txt", "hidden folder");
    write(checkout / "docs" / "sub" / ".DS_Store", "hidden file deeper down");
    write(checkout / "docs" / "node_modules" / "lib.js", "package");
    // The odd capitals, like those of claude.local.md and Agents.md below, show that names are
    // matched without regard to case and in subfolders too.
    write(checkout / "docs" / "sub" / "Node_Modules" / "lib.js", "package");
    write(checkout / "docs" / "functions" / "api.js", "server code");
    write(checkout / "docs" / "CLAUDE.md", "notes");
    write(checkout / "docs" / "claude.local.md", "notes");
    write(checkout / "docs" / "sub" / "Agents.md", "notes");
    write(checkout / "docs" / "GEMINI.md", "notes");
    // The link points at a real page of the site, yet link.html is missing from the expected
    // files: symbolic links are not followed.
    fs::create_symlink("index.html", checkout / "docs" / "link.html");

    const auto ran = run_workflow();
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("Online: " + service.site_url("my-site")), std::string::npos)
        << ran.output;

    const std::map<std::string, std::string> expected = {
        {"index.html", sha256_hex("<h1>Home</h1>")},
        {"copy.html", sha256_hex("<h1>Home</h1>")},
        {"css/site.css", sha256_hex("body{}")},
        {"sub/page.html", sha256_hex("<p>page</p>")},
    };
    EXPECT_EQ(published_files(), expected);
    // One upload per content, none for what the service already holds.
    const std::map<std::string, int> puts = {{sha256_hex("<h1>Home</h1>"), 1},
                                             {sha256_hex("body{}"), 1},
                                             {sha256_hex("<p>page</p>"), 1}};
    EXPECT_EQ(service.blob_puts(), puts);

    // The second run adds one new content to the three already uploaded. Four entries, with the
    // count for the home page still at 1, show that only the new file was sent.
    write(checkout / "docs" / "new.html", "<p>new</p>");
    const auto again = run_workflow();
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(service.blob_puts().size(), 4u);
    EXPECT_EQ(service.blob_puts().at(sha256_hex("<h1>Home</h1>")), 1);
    EXPECT_EQ(service.site("my-site")->publish_count, 2);
}

// The folder chosen is the whole checkout, so docs is published as an ordinary subfolder and its
// page keeps the docs/ prefix. Notes are left out at the top as well.
TEST_F(WorkflowScript, TopFolderWinsOverDocs) {
    set_up_site();
    write(checkout / "index.html", "top");
    write(checkout / "docs" / "index.html", "docs");
    write(checkout / "CLAUDE.md", "notes");
    const auto ran = run_workflow();
    ASSERT_EQ(ran.status, 0) << ran.output;
    const std::map<std::string, std::string> expected = {
        {"index.html", sha256_hex("top")},
        {"docs/index.html", sha256_hex("docs")},
    };
    EXPECT_EQ(published_files(), expected);
}

// Each case of the npm-building tests is a test of its own, with its own time limit: an npm
// install and build takes many seconds on a busy machine.
struct BuildCase {
    const char* name;
    const char* dependency;  // "" for none
    // Where the build writes its pages, relative to the checkout.
    const char* folder;
};

// gtest finds this overload through the type's namespace and uses it in test listings and
// failures; without it the struct would be printed as raw bytes.
void PrintTo(const BuildCase& c, std::ostream* out) {
    *out << c.name;
}

// A suite of its own, since the cases of a TEST_P apply to every test of its fixture and the plain
// WorkflowScript tests take no parameter.
class WorkflowScriptBuilds : public WorkflowScript,
                             public ::testing::WithParamInterface<BuildCase> {};

// The lambda's result becomes the last part of the test's name, so it has to be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packages, WorkflowScriptBuilds,
                         ::testing::Values(BuildCase{"none", "", "dist"},
                                           BuildCase{"next", "next", "out"},
                                           BuildCase{"sveltekit", "@sveltejs/kit", "build"},
                                           BuildCase{"nuxt", "nuxt", ".output/public"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WorkflowScriptBuilds, RunsTheProjectsBuildAndPublishesItsOutputFolder) {
    // Dependencies are local folders, so npm needs no network; only their names matter.
    const BuildCase& c = GetParam();
    json package = {
        {"name", "tiny"}, {"version", "1.0.0"}, {"scripts", {{"build", "node build.mjs"}}}};
    if (*c.dependency) {
        // An empty package that carries the real tool's name, which makes the dependency appear in
        // package.json without the tool being installed.
        write(checkout / "dep" / "package.json",
              json{{"name", c.dependency}, {"version", "1.0.0"}}.dump());
        package["devDependencies"] = {{c.dependency, "file:./dep"}};
    }
    write(checkout / "package.json", package.dump());
    const std::string folder = c.folder;
    // Stands in for the tool: writes a page, an asset, a notes file and a hidden file into the
    // output folder, so the test can see which of them go online.
    write(checkout / "build.mjs",
          "import { mkdirSync, writeFileSync } from 'node:fs';\n"
          "mkdirSync('" +
              folder +
              "/assets', { recursive: true });\n"
              "writeFileSync('" +
              folder +
              "/index.html', '<h1>built</h1>');\n"
              "writeFileSync('" +
              folder +
              "/assets/app.js', 'run()');\n"
              "writeFileSync('" +
              folder +
              "/CLAUDE.md', 'a built site keeps all but hidden files');\n"
              "writeFileSync('" +
              folder + "/.cache', 'hidden');\n");
    // A project with a build script must be built even when the checkout has a main page at its
    // top.
    write(checkout / "index.html", "the source page, not what is published");

    set_up_site();
    const auto ran = run_workflow();
    ASSERT_EQ(ran.status, 0) << ran.output;
    const std::map<std::string, std::string> expected = {
        {"index.html", sha256_hex("<h1>built</h1>")},
        {"assets/app.js", sha256_hex("run()")},
        {"CLAUDE.md", sha256_hex("a built site keeps all but hidden files")},
    };
    // CLAUDE.md stays here though a plain site leaves it out, while .cache is dropped from a built
    // site too.
    EXPECT_EQ(published_files(), expected);
    EXPECT_TRUE(fs::exists(checkout / "package-lock.json"))
        << "npm install ran without a lock file";
}

// A project whose build script is `build.mjs`, with `dependency` installed from a local folder so
// npm needs no network.
void write_built_project(const fs::path& checkout, const std::string& dependency,
                         const std::string& build, json extra = json::object()) {
    json package = {
        {"name", "tiny"}, {"version", "1.0.0"}, {"scripts", {{"build", "node build.mjs"}}}};
    package.update(extra);
    // Set after extra has been merged in, so devDependencies is this function's own whenever a
    // dependency is given.
    if (!dependency.empty()) {
        write(checkout / "dep" / "package.json",
              json{{"name", dependency}, {"version", "1.0.0"}}.dump());
        package["devDependencies"] = {{dependency, "file:./dep"}};
    }
    write(checkout / "package.json", package.dump());
    // Gives the build text a helper, page(folder, text), which makes the folder and writes its
    // index.html. The text passed in build is appended as further JavaScript.
    write(checkout / "build.mjs",
          "import { mkdirSync, writeFileSync } from 'node:fs';\n"
          "const page = (folder, text) => { mkdirSync(folder, { recursive: true }); "
          "writeFileSync(folder + '/index.html', text); };\n" +
              build);
}

// The same tools and folders as this program's own build finds: both read one table.
struct ToolCase {
    const char* name;
    const char* dependency;
    // JavaScript for write_built_project(), which can call its page() helper.
    const char* build;
    const char* published;  // the page that goes online, or nullptr for none
};

void PrintTo(const ToolCase& c, std::ostream* out) {
    *out << c.name;
}

class WorkflowScriptTools : public WorkflowScript,
                            public ::testing::WithParamInterface<ToolCase> {};

INSTANTIATE_TEST_SUITE_P(
    Tools, WorkflowScriptTools,
    ::testing::Values(
        ToolCase{"gatsby", "gatsby", "page('public', 'gatsby');", "gatsby"},
        ToolCase{"svelte", "rollup-plugin-svelte", "page('public', 'svelte');", "svelte"},
        ToolCase{"docusaurus", "@docusaurus/core", "page('build', 'docusaurus');", "docusaurus"},
        ToolCase{"eleventy", "@11ty/eleventy", "page('_site', 'eleventy');", "eleventy"},
        ToolCase{"angular", "@angular/core",
                 "page('dist/zoo/browser', 'zoo'); page('dist/cafe/browser', 'angular');",
                 "angular"},
        ToolCase{"vitepress", "vitepress", "page('docs/.vitepress/dist', 'vitepress');",
                 "vitepress"},
        ToolCase{"nuxt", "nuxt", "page('app/.output/public', 'nuxt');", "nuxt"},
        ToolCase{"next_server_build", "next", "page('.next/server/app', 'a server build');",
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(WorkflowScriptTools, PublishesTheOutputOfKnownStaticSiteTools) {
    const ToolCase& c = GetParam();
    set_up_site();
    write_built_project(checkout, c.dependency, c.build);
    const auto ran = run_workflow();
    // The build itself succeeds here; the run fails because no folder that counts as output holds
    // a main page.
    if (c.published == nullptr) {
        EXPECT_EQ(ran.status, 1) << ran.output;
        EXPECT_NE(ran.output.find("::error::No index.html: the site has no main page.\n"),
                  std::string::npos)
            << ran.output;
        return;
    }
    ASSERT_EQ(ran.status, 0) << ran.output;
    // Comparing the whole map also shows that package.json, build.mjs and the dep folder stay off
    // the site.
    EXPECT_EQ(published_files(),
              (std::map<std::string, std::string>{{"index.html", sha256_hex(c.published)}}));
}

TEST_F(WorkflowScript, RefusesAGeneratorsTemplate) {
    set_up_site();
    write(checkout / "_config.yml", "title: Blog\npaginate: 5\n");
    write(checkout / "docs" / "index.html",
          "---\nlayout: default\n---\n{% for post in paginator.posts %}\n"
          "<h2>{{ post.title }}</h2>\n{% endfor %}\n");
    // Drops the request made by set_up_site(), so that the check below sees only what the script
    // sends.
    server.clear_requests();
    const auto ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find("::error::docs/index.html is a template that a site generator such "
                              "as Jekyll must turn into a page first: the project needs a build "
                              "that does it.\n"),
              std::string::npos)
        << ran.output;
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent";

    // Built by the project, the same page is the build's business.
    write_built_project(checkout, "", "page('dist', '---\\nlayout: x\\n---\\n');");
    // A page with the same kind of opening block passes when it comes from the project's build,
    // even though docs/index.html is still in the checkout.
    EXPECT_EQ(run_workflow().status, 0);
}

// A build for a sub-path, as each tool's setting makes it: the page loads everything from below
// /cafe/, which the site does not have.
struct SubPathCase {
    const char* name;
    std::string dependency;
    std::string build;
    // Files to add to the checkout, by path: the configuration that holds the sub-path setting,
    // when it is not in package.json.
    std::map<std::string, std::string> files;
    // Members merged into package.json, such as homepage.
    json extra;
    // The whole message after "::error::", without the newline.
    std::string error;
};

void PrintTo(const SubPathCase& c, std::ostream* out) {
    *out << c.name;
}

// Returns build text whose page asks for /cafe/assets/ while the files are written to assets/ in
// the output folder. On the site they are at /assets/, so both loads miss.
std::string built_for_cafe_in(const std::string& folder) {
    std::string text =
        "page('{folder}', '<script type=\"module\" src=\"/cafe/assets/index-4f3a.js\"></script>"
        "<link rel=\"stylesheet\" href=\"/cafe/assets/index-77d0.css\">');\n"
        "mkdirSync('{folder}/assets', { recursive: true });\n"
        "writeFileSync('{folder}/assets/index-4f3a.js', 'run()');\n"
        "writeFileSync('{folder}/assets/index-77d0.css', 'body{}');\n";
    // Replaces the 8 characters of {folder} until none is left. This ends because no folder passed
    // in contains the placeholder itself.
    for (std::size_t at; (at = text.find("{folder}")) != std::string::npos;) {
        text.replace(at, 8, folder);
    }
    return text;
}

// The stylesheet is missing as well, but the message names only the script, which comes first in
// the page.
const std::string cafe_script_missing =
    "The main page loads /cafe/assets/index-4f3a.js, which the site does not have, so visitors "
    "would get a blank page.";

// The first three cases expect the message to name the setting and the file it is in. With no
// setting to be found the hint is left out. In the Angular case the script's address is relative,
// and the page's base element turns main-XYZ.js into /cafe/main-XYZ.js, while the file is at the
// top of the site.
std::vector<SubPathCase> sub_path_cases() {
    return {
        {"vite_base",
         "vite",
         built_for_cafe_in("dist"),
         {{"vite.config.js", "export default { base: '/cafe/' }\n"}},
         json::object(),
         cafe_script_missing +
             " The project is built for a sub-path: remove base from vite.config.js."},
        {"create_react_app_homepage",
         "react-scripts",
         built_for_cafe_in("build"),
         {},
         json{{"homepage", "https://olena.github.io/cafe"}},
         cafe_script_missing +
             " The project is built for a sub-path: remove homepage from package.json."},
        {"next_base_path",
         "next",
         built_for_cafe_in("out"),
         {{"next.config.mjs", "export default { output: 'export', basePath: '/cafe' };\n"}},
         json::object(),
         cafe_script_missing +
             " The project is built for a sub-path: remove basePath from next.config.mjs."},
        {"no_setting", "", built_for_cafe_in("dist"), {}, json::object(), cafe_script_missing},
        {"angular_base_href",
         "@angular/core",
         "page('dist/cafe/browser', '<base href=\"/cafe/\"><script src=\"main-XYZ.js\" "
         "type=\"module\"></script>');\n"
         "writeFileSync('dist/cafe/browser/main-XYZ.js', 'run()');\n",
         {},
         json::object(),
         "The main page loads /cafe/main-XYZ.js, which the site does not have, so visitors "
         "would get a blank page."},
    };
}

class WorkflowScriptSubPaths : public WorkflowScript,
                               public ::testing::WithParamInterface<SubPathCase> {};

INSTANTIATE_TEST_SUITE_P(Settings, WorkflowScriptSubPaths, ::testing::ValuesIn(sub_path_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WorkflowScriptSubPaths, RefusesAPageWhoseScriptsOrStylesAreNotOnTheSite) {
    const SubPathCase& c = GetParam();
    set_up_site();
    write_built_project(checkout, c.dependency, c.build, c.extra);
    for (const auto& [path, content] : c.files) {
        write(checkout / path, content);
    }
    server.clear_requests();
    const auto ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    // The newline belongs to the check: it shows that nothing follows the expected text, so a case
    // without a setting must not be given a hint.
    EXPECT_NE(ran.output.find("::error::" + c.error + "\n"), std::string::npos) << ran.output;
    // The page is checked before the identity token is requested, so a refused site leads to no
    // request at all.
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent";
}

TEST_F(WorkflowScript, APlainSitesLoadsMustAllBeOnTheSite) {
    // A plain site whose absolute loads are all there goes online; one left out does not.
    set_up_site();
    // The stylesheet's query must be cut off before the lookup: css/site.css?v=2 is no file,
    // css/site.css is.
    write(checkout / "index.html",
          "<link rel=\"stylesheet\" href=\"/css/site.css?v=2\"><script src=\"/app.js\"></script>");
    write(checkout / "css" / "site.css", "body{}");
    write(checkout / "app.js", "run()");
    ASSERT_EQ(run_workflow().status, 0);
    write(checkout / "index.html", "<script src=\"/node_modules/lib/lib.js\"></script>");
    // The file is in the checkout but not among those published, so loads have to be looked up in
    // the list of published files and not on the disk.
    write(checkout / "node_modules" / "lib" / "lib.js", "a plain site leaves its packages out");
    const auto ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find("::error::The main page loads /node_modules/lib/lib.js, which the "
                              "site does not have, so visitors would get a blank page.\n"),
              std::string::npos)
        << ran.output;
}

// The table of main pages that this program's own checks read too (fakes/page_cases.h), through
// the workflow script: each case's plain site is the checkout.
class WorkflowScriptPages : public WorkflowScript,
                            public ::testing::WithParamInterface<PageCase> {};

INSTANTIATE_TEST_SUITE_P(Table, WorkflowScriptPages, ::testing::ValuesIn(page_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_P(WorkflowScriptPages, TheScriptsChecks) {
    const PageCase& c = GetParam();
    set_up_site();
    write_page_case(c, checkout);
    server.clear_requests();
    const auto ran = run_workflow();
    switch (c.outcome) {
        case PageCase::Outcome::online:
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_NE(ran.output.find("Online: " + service.site_url("my-site")), std::string::npos)
                << ran.output;
            // Returns instead of breaking, since a site that goes online has sent requests and
            // would fail the check after the switch.
            return;
        case PageCase::Outcome::template_page:
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.output.find("::error::" + c.path +
                                      " is a template that a site generator such as Jekyll must "
                                      "turn into a page first: the project needs a build that "
                                      "does it.\n"),
                      std::string::npos)
                << ran.output;
            break;
        case PageCase::Outcome::missing:
            EXPECT_EQ(ran.status, 1);
            // The hint is expected only when the case has a setting: its first part is the
            // setting's name, the second the file to remove it from.
            EXPECT_NE(ran.output.find(
                          "::error::The main page loads " + c.path +
                          ", which the site does not have, so visitors would get a blank page." +
                          (c.setting ? " The project is built for a sub-path: remove " +
                                           c.setting->first + " from " + c.setting->second + "."
                                     : std::string()) +
                          "\n"),
                      std::string::npos)
                << ran.output;
            break;
    }
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent";
}

TEST_F(WorkflowScript, LockFileMeansNpmCi) {
    set_up_site();
    write(checkout / "package.json",
          R"({"name":"tiny","version":"1.0.0","scripts":{"build":"node build.mjs"}})");
    // npm ci stops when the lock file and package.json disagree, so name, version and the empty
    // dependency list have to match here.
    write(checkout / "package-lock.json",
          R"({"name":"tiny","version":"1.0.0","lockfileVersion":3,"requires":true,)"
          R"("packages":{"":{"name":"tiny","version":"1.0.0"}}})");
    // npm ci deletes node_modules before installing, while npm install would leave this file. Its
    // absence afterwards tells which of the two ran.
    write(checkout / "node_modules" / "stale.txt", "npm ci starts from an empty node_modules");
    write(checkout / "build.mjs",
          "import { mkdirSync, writeFileSync } from 'node:fs';\n"
          "mkdirSync('dist', { recursive: true });\n"
          "writeFileSync('dist/index.html', 'ok');\n");
    const auto ran = run_workflow();
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_FALSE(fs::exists(checkout / "node_modules" / "stale.txt"));
}

TEST_F(WorkflowScript, FailingBuildFailsTheRun) {
    set_up_site();
    write(checkout / "package.json",
          R"({"name":"tiny","version":"1.0.0","scripts":{"build":"exit 3"}})");
    const auto ran = run_workflow();
    // The build exits with 3, but the run ends with 1: the script reports a failure of its own and
    // does not pass on the build's status.
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_FALSE(service.site("my-site")->published);
}

// The stages build on one another: each adds just enough to get past the previous failure and
// reach the next, so their order matters.
TEST_F(WorkflowScript, FailureTexts) {
    // No main page anywhere: the service is never asked.
    write(checkout / "README.md", "readme");
    write(checkout / "site" / "about.html", "no index here");
    auto ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find("::error::No index.html: the site has no main page.\n"),
              std::string::npos)
        << ran.output;
    // Holds without clearing the requests because set_up_site() has not been called yet in this
    // test.
    EXPECT_TRUE(server.requests().empty());

    // GitHub refuses the identity token.
    write(checkout / "index.html", "<h1>Home</h1>");
    // The site now has a page, so the script gets as far as asking for the identity token, and the
    // wrong request token is refused with 401.
    ran = run_workflow("wrong-request-token");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find("::error::GitHub gave no ID token (401).\n"), std::string::npos)
        << ran.output;

    // The service refuses: no site was registered for this repository.
    ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find(
                  R"(::error::Kelvopost answered 404: {"code":"no-site","detail":"my-site"})"),
              std::string::npos)
        << ran.output;

    // A refused upload stops the run before the site switches over.
    set_up_site();
    // Checking the files has to succeed first; only the upload is refused. Since publishing comes
    // after the uploads, the registered site stays unpublished.
    service.force(FakeService::Route::blob,
                  FakeService::Answer::error(413, "too-big", "file larger than the limit"));
    ran = run_workflow();
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(
        ran.output.find(
            R"(::error::Kelvopost answered 413: {"code":"too-big","detail":"file larger than the limit"})"),
        std::string::npos)
        << ran.output;
    EXPECT_FALSE(service.site("my-site")->published);
}

TEST_F(WorkflowScript, SendsTheIdentityTokenAndTheManifest) {
    set_up_site();
    write(checkout / "index.html", "<h1>Home</h1>");
    const auto ran = run_workflow();
    ASSERT_EQ(ran.status, 0) << ran.output;
    std::vector<std::string> calls;
    for (const auto& request : server.requests()) {
        calls.push_back(request.method + " " + request.path);
        // The setup call is the test's own and carries the user token. The script's calls to the
        // service must carry the identity token it fetched.
        if (request.path.starts_with("/api/") && !request.path.ends_with("/setup")) {
            EXPECT_TRUE(
                request.headers.find("Authorization")->second.starts_with("Bearer fake-oidc-"));
        }
        if (request.path == "/api/sites/my-site/check") {
            EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
            // The size is in bytes: <h1>Home</h1> is 4 + 4 + 5 = 13. The extra parentheses keep
            // the macro from splitting the braces at their commas.
            EXPECT_EQ(
                json::parse(request.body),
                (json{{"files",
                       {{"index.html", {{"sha", sha256_hex("<h1>Home</h1>")}, {"size", 13}}}}}}));
        }
        if (request.path.starts_with("/api/blobs/")) {
            EXPECT_EQ(request.headers.count("Content-Type"), 0u);
            EXPECT_EQ(request.body, "<h1>Home</h1>");
        }
    }
    // The order is part of the check: the token comes before any call that needs it, the check
    // tells which content to upload, and publishing comes last, when everything it names is there.
    const std::vector<std::string> expected = {
        "POST /api/sites/my-site/setup",   "GET /_actions/id-token?audience=kelvopost&repo=4242",
        "POST /api/sites/my-site/check",   "PUT /api/blobs/" + sha256_hex("<h1>Home</h1>"),
        "POST /api/sites/my-site/publish",
    };
    EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace kelvo::test
