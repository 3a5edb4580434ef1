#include "repo/node_tools.h"
#include "repo/site_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"
#include "fakes/turkish_locale.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeTarballs;

void write(const fs::path& path, const std::string& bytes,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

void write_script(const fs::path& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string release = "node-v22.9.0-linux-x64";
const std::string archive_name = release + ".tar.gz";

// The Node.js release channel: SHASUMS256.txt and archives, served from memory.
class NodeChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get(R"(/dist/latest-v22.x/(.+))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                std::lock_guard lock(mutex);
                                auto found = files.find(request.matches[1].str());
                                if (found == files.end()) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_content(found->second, "application/octet-stream");
                            });
        server.start();
        settings.node_channel = server.url() + "/dist/latest-v22.x";
    }

    // An archive whose bin holds `node` and, when asked, `npm`, made by `fill`.
    static std::string node_archive(bool with_npm,
                                    const std::function<void(const fs::path&)>& fill = {}) {
        test::TempFolder source;
        const auto bin = source / release / "bin";
        if (fill) {
            fill(bin);
        } else {
            write_script(bin / "node", "echo node");
            if (with_npm) {
                write_script(bin / "npm", "echo npm");
            }
        }
        return FakeTarballs::make_tar_gz(source.path(), "");
    }
    void publish(const std::string& sums, const std::string& name, const std::string& bytes) {
        std::lock_guard lock(mutex);
        files["SHASUMS256.txt"] = sums;
        files[name] = bytes;
    }
    int requests_for(const std::string& name) const {
        int count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == "/dist/latest-v22.x/" + name;
        }
        return count;
    }

    test::FakeServer server;
    std::mutex mutex;
    std::map<std::string, std::string> files;
    Settings settings;
    test::TempFolder data;
};

TEST_F(NodeChannelTest, InstallsTheFirstLinuxTarGzOfTheList) {
    const auto bytes = node_archive(true);
    const std::string sums =
        "aaaa  node-v22.9.0-darwin-x64.tar.gz\n"
        "bbbb  node-v22.9.0-linux-arm64.tar.gz\n"
        "cccc  node-v22.9.0-linux-x64.tar.xz\n"
        "lonely-word\n"
        "\n" +
        sha256_hex(bytes) + "  " + archive_name + "\n" + "dddd  other-linux-x64.tar.gz\n";
    publish(sums, archive_name, bytes);

    auto bin = install_node(data.path(), settings);
    ASSERT_TRUE(bin) << to_string(bin.error());
    EXPECT_EQ(*bin, data / "tools/node" / release / "bin");
    EXPECT_EQ(find_node(data.path()), *bin);
    EXPECT_FALSE(fs::exists(data / "tools/node" / archive_name));
    EXPECT_EQ(requests_for(archive_name), 1);
    EXPECT_EQ(server.requests().size(), 2u);

    // Installed already: not one request more.
    server.clear_requests();
    EXPECT_EQ(install_node(data.path(), settings), *bin);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(NodeChannelTest, OverlappingInstallsDownloadOnce) {
    const auto bytes = node_archive(true);
    publish(sha256_hex(bytes) + "  " + archive_name + "\n", archive_name, bytes);
    std::vector<Result<fs::path>> results(3, fail("unset"));
    {
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] { result = install_node(data.path(), settings); });
        }
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result) << to_string(result.error());
    }
    EXPECT_EQ(requests_for(archive_name), 1);
}

TEST_F(NodeChannelTest, Failures) {
    // Only another compression for this platform.
    publish("cccc  node-v22.9.0-linux-x64.tar.xz\naaaa  node-v22.9.0-darwin-x64.tar.gz\n", "x", "");
    EXPECT_EQ(install_node(data.path(), settings).error(),
              make_problem("install-failed", "no linux-x64 build in SHASUMS256.txt"));
    EXPECT_EQ(node_build_missing().detail, "no linux-x64 build in SHASUMS256.txt");

    // A digest that does not match: nothing is kept that find_node would take.
    const auto bytes = node_archive(true);
    publish(std::string(64, 'a') + "  " + archive_name + "\n", archive_name, bytes);
    auto mismatch = install_node(data.path(), settings);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, "install-failed");
    EXPECT_FALSE(find_node(data.path()));

    // An archive without npm.
    const auto no_npm = node_archive(false);
    publish(sha256_hex(no_npm) + "  " + archive_name + "\n", archive_name, no_npm);
    EXPECT_EQ(install_node(data.path(), settings).error(), node_missing_after_extract());

    // No checksum list at all.
    {
        std::lock_guard lock(mutex);
        files.clear();
    }
    auto missing = install_node(data.path(), settings);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "install-failed");
    EXPECT_NE(missing.error().detail.value_or("").find("404"), std::string::npos)
        << *missing.error().detail;
}

TEST_F(NodeChannelTest, ToolsFolderThatCannotBeMade) {
    write(data / "tools", "a file");
    auto result = install_node(data.path(), settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "install-failed");
    EXPECT_TRUE(server.requests().empty());
}

TEST(FindNode, NeedsBothProgramsAsRegularFiles) {
    test::TempFolder data;
    EXPECT_FALSE(find_node(data.path()));
    write_script(data / "tools/node/a-release/bin/node", "");
    fs::create_directories(data / "tools/node/b-release/bin/npm");  // a folder, not a file
    write_script(data / "tools/node/b-release/bin/node", "");
    EXPECT_FALSE(find_node(data.path()));
    write_script(data / "tools/node/c-release/lib/npm-cli.js", "");
    write_script(data / "tools/node/c-release/bin/node", "");
    fs::create_symlink("../lib/npm-cli.js", data / "tools/node/c-release/bin/npm");
    EXPECT_EQ(find_node(data.path()), data / "tools/node/c-release/bin");
}

class BuildTest : public ::testing::Test {
protected:
    fs::path bin() const { return data / "tools/node/node-v22-linux-x64/bin"; }
    // A stand-in npm that records its arguments and runs `body`.
    void fake_npm(const std::string& body) {
        write_script(bin() / "node", "exit 0");
        write_script(bin() / "npm",
                     "echo \"$*\" >> \"" + (data / "npm.log").string() + "\"\n" + body);
    }
    test::TempFolder data;
    test::TempFolder top;
    test::TempFolder work;
};

// The machine's program of that name, links resolved.
std::optional<fs::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::error_code error;
        const auto found = fs::canonical(fs::path(folder) / name, error);
        if (!error && fs::is_regular_file(found)) {
            return found;
        }
    }
    return std::nullopt;
}

TEST_F(BuildTest, RealNpmBuildOfATinyProject) {
    const auto node = on_path("node");
    const auto npm = on_path("npm");
    if (!node || !npm) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    // The downloaded release stands in as links to the machine's node and npm.
    fs::create_directories(bin());
    fs::create_symlink(*node, bin() / "node");
    fs::create_symlink(*npm, bin() / "npm");
    write(
        top / "package.json",
        R"({"name":"tiny","version":"1.0.0","private":true,"scripts":{"build":"node build.js"}})");
    write(top / "build.js",
          "const fs = require('fs');\n"
          "fs.mkdirSync('dist', {recursive: true});\n"
          "fs.writeFileSync('dist/index.html', '<h1>' + process.execPath + '</h1>');\n");
    // npm keeps its cache and logs in the home folder unless told otherwise.
    test::TempFolder home;
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home != nullptr ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    auto folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path(),
                             {.npm_seconds = 120});
    old_home != nullptr ? ::setenv("HOME", saved.c_str(), 1) : ::unsetenv("HOME");
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(*folder, top / "dist");
    // npm ran the build with the node its PATH leads to first.
    EXPECT_EQ(read(top / "dist/index.html"), "<h1>" + node->string() + "</h1>");
    EXPECT_TRUE(fs::exists(top / "package-lock.json"));
    // Nothing of npm's outlives the data folder, which the app's removal takes with it.
    EXPECT_FALSE(fs::exists(home / ".npm"));
    EXPECT_TRUE(fs::is_empty(home.path()));
    EXPECT_TRUE(fs::is_directory(npm_state_folder(data.path()) / "cache"));
}

TEST_F(BuildTest, RunsInstallThenBuildAndAnswersTheOutputFolder) {
    fake_npm("if [ \"$1\" = run ]; then mkdir -p out && echo hi > out/index.html; fi");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"out", true}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(*folder, top / "out");
    EXPECT_EQ(read(data / "npm.log"), "install --no-audit --no-fund --loglevel=error\nrun build\n");
}

TEST_F(BuildTest, FailingInstallStopsBeforeTheBuild) {
    fake_npm("echo 'npm ERR! broken' >&2; echo partial; exit 1");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), make_problem("build-failed", "partial\n\nnpm ERR! broken"));
    EXPECT_EQ(read(data / "npm.log"), "install --no-audit --no-fund --loglevel=error\n");
}

TEST_F(BuildTest, AChattyFailingBuildKeepsTheEndOfItsOutput) {
    // Megabytes of log on both outputs before the words that matter: the detail holds the end
    // of each, not all of it.
    fake_npm(
        "head -c 6000000 /dev/zero | tr '\\0' o; echo; echo 'out: last words'\n"
        "head -c 6000000 /dev/zero | tr '\\0' e >&2; echo >&2; echo 'npm ERR! the cause' >&2\n"
        "exit 1");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "build-failed");
    const std::string detail = folder.error().detail.value_or("");
    EXPECT_LE(detail.size(), 2 * kept_tail_bytes + 1);
    EXPECT_TRUE(detail.ends_with("out: last words\n\n" + std::string(kept_tail_bytes - 20, 'e') +
                                 "\nnpm ERR! the cause"))
        << detail.substr(0, 200);
}

TEST_F(BuildTest, OutputElsewhereNeedsAServer) {
    fake_npm("mkdir -p build && echo x > build/index.html");
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path()).error(),
              make_problem("needs-server", "no index.html in dist"));
}

TEST_F(BuildTest, NoNodeAndDeadline) {
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path()).error(),
              make_problem("install-failed", "no node"));
    fake_npm("sleep 30");
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path(),
                         {.npm_seconds = 1})
                  .error(),
              make_problem("build-failed", "took too long"));
}

TEST_F(BuildTest, NpmSeesItsBinFolderFirstInPath) {
    fake_npm("echo \"$PATH\"");
    auto output = run_npm(data.path(), bin(), top.path(), {"x"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_text, bin().string() + ":/usr/bin:/bin:/usr/sbin:/sbin\n");

    const auto odd = data / "odd:folder/bin";
    write_script(odd / "npm", "echo \"[$PATH]\"; pwd");
    auto empty_path = run_npm(data.path(), odd, top.path(), {});
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(empty_path->stdout_text, "[]\n" + fs::canonical(top.path()).string() + "\n");
}

TEST_F(BuildTest, ReadyMadeSiteIsCopiedWithoutTheSkipList) {
    write(top / "docs/index.html", "x");
    write(top / "docs/run.sh", "#!/bin/sh", fs::perms::owner_all | fs::perms::group_read);
    write(top / "docs/sub/page.html", "y");
    for (const char* skipped :
         {".git/config", ".ENV", "Node_Modules/p/i.js", "sub/FUNCTIONS/f.js", "CLAUDE.md",
          "sub/claude.local.md", "Agents.md", "sub/deeper/GEMINI.MD", "sub/.hidden"}) {
        write(top / "docs" / skipped, "secret");
    }
    fs::create_symlink(top / "docs/index.html", top / "docs/link.html");
    fs::create_directory_symlink(top / "docs/sub", top / "docs/linked");
    write(top / "README.md", "outside the plan's folder");

    auto folder = build_site(data.path(), top.path(), BuildPlan{"docs", false}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(*folder, work / "site");
    std::vector<std::string> copied;
    for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
        copied.push_back(fs::relative(entry.path(), *folder).string());
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"index.html", "run.sh", "sub", "sub/deeper",
                                                "sub/page.html"}));
    EXPECT_EQ(fs::status(work / "site/run.sh").permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(read(work / "site/sub/page.html"), "y");
}

// A Turkish locale lower-cases "I" to a dotless "ı"; the skip list must hold all the same.
TEST_F(BuildTest, SkipListHoldsUnderATurkishLocale) {
    test::TurkishLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "the machine cannot make the tr_TR.UTF-8 locale";
    }
    write(top / "index.html", "x");
    write(top / "FUNCTIONS/f.js", "secret");
    write(top / "GEMINI.MD", "notes");
    auto folder = build_site(data.path(), top.path(), BuildPlan{".", false}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_TRUE(fs::exists(work / "site/index.html"));
    EXPECT_FALSE(fs::exists(work / "site/FUNCTIONS"));
    EXPECT_FALSE(fs::exists(work / "site/GEMINI.MD"));
}

TEST_F(BuildTest, TopFolderPlanCopiesEverythingButTheSkipList) {
    write(top / "index.html", "x");
    write(top / "about/index.html", "y");
    write(top / ".github/workflows/k.yml", "z");
    auto folder = build_site(data.path(), top.path(), BuildPlan{".", false}, work.path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::exists(work / "site/about/index.html"));
    EXPECT_FALSE(fs::exists(work / "site/.github"));
}

// npm is given only settings it knows (it warns of any other npm_config_ one, and the warning
// lands in a failed build's detail); node-gyp's folder goes in node-gyp's own form.
TEST_F(BuildTest, NpmKeepsItsStateInTheDataFolder) {
    fake_npm(
        "echo \"$npm_config_cache\"; echo \"$npm_package_config_node_gyp_devdir\"\n"
        "env | sed -n 's/^\\([nN][pP][mM]_[cC][oO][nN][fF][iI][gG]_[^=]*\\)=.*/\\1/p' | sort");
    auto output = run_npm(data.path(), bin(), top.path(), {"install"});
    ASSERT_TRUE(output) << to_string(output.error());
    std::set<std::string> settings = {"npm_config_cache"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        if (ascii_lower(name).starts_with("npm_config_")) {
            settings.insert(name);
        }
    }
    std::string expected =
        (data / "tools/npm/cache").string() + "\n" + (data / "tools/npm/node-gyp").string() + "\n";
    for (const auto& name : settings) {
        expected += name + "\n";
    }
    EXPECT_EQ(output->stdout_text, expected);
}

TEST_F(BuildTest, RealNpmWarnsOfNoSettingItDoesNotKnow) {
    const auto node = on_path("node");
    const auto npm = on_path("npm");
    if (!node || !npm) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    fs::create_directories(bin());
    fs::create_symlink(*node, bin() / "node");
    fs::create_symlink(*npm, bin() / "npm");
    write(top / "package.json",
          R"({"name":"tiny","version":"1.0.0","private":true,"scripts":{"build":"node -e 0"}})");
    test::TempFolder home;
    const std::string saved = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    const auto output = run_npm(data.path(), bin(), top.path(), {"run", "build"}, 120);
    saved.empty() ? ::unsetenv("HOME") : ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(output) << to_string(output.error());
    EXPECT_EQ(output->stderr_text.find("Unknown"), std::string::npos) << output->stderr_text;
}

// A site folder elsewhere on this computer would be published as the site.
TEST_F(BuildTest, SiteFolderThatLeadsElsewhereIsRefused) {
    test::TempFolder outside;
    write(outside / "index.html", "not the project's");
    fs::create_directory_symlink(outside.path(), top / "public");
    auto copied = build_site(data.path(), top.path(), BuildPlan{"public", false}, work.path());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(),
              make_problem("unsafe-link", "public: a link that leads outside the repository"));
    EXPECT_FALSE(fs::exists(work / "site/index.html"));

    // The build may make its output folder a link too.
    fake_npm("if [ \"$1\" = run ]; then ln -s '" + outside.path().string() + "' dist; fi");
    auto built = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              make_problem("unsafe-link", "dist: a link that leads outside the repository"));
}

TEST_F(BuildTest, SiteFolderLinkedInsideIsCopied) {
    write(top / "src/site/index.html", "x");
    fs::create_directory_symlink("src/site", top / "public");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"public", false}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(read(work / "site/index.html"), "x");
}

TEST_F(BuildTest, MissingSourceIsWriteFailed) {
    auto folder = build_site(data.path(), top.path(), BuildPlan{"public", false}, work.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "write-failed");
    EXPECT_NE(folder.error().detail.value_or("").find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
