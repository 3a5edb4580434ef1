/*
 * These tests drive the Node.js installer and the site build end to end, without needing the
 * internet. NodeChannelTest serves a checksum list and archives from a local server and checks
 * what install_node leaves on disk and how many requests it made. BuildTest puts a shell-script
 * npm, or links to the machine's own node and npm, in the folder where find_node looks, then calls
 * build_site or run_npm and compares the outcome, the arguments logged and the files written. Each
 * test gets its own temporary folders, so state carries over only between the steps of one test.
 */
#include "repo/node_tools.h"
#include "repo/site_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/crafted_tar.h"
#include "fakes/fake_tarballs.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "fakes/turkish_locale.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeTarballs;

// Creates missing parent folders first, since opening a stream does not create them. The unnamed
// stream is closed at the end of its own statement, so the bytes are on disk before the mode
// changes and before a script is run.
void write(const fs::path& path, const std::string& bytes,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

void write_script(const fs::path& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

// A file that is missing or cannot be opened reads as an empty string, not as an error. The wait
// on /proc further down counts on that to see that a process is gone.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The release name is both the top folder inside the archive and the folder expected under
// tools/node, so the two constants must change together, and the linux-x64 ending must stay for
// the installer to choose the archive.
const std::string release = "node-v22.9.0-linux-x64";
const std::string archive_name = release + ".tar.gz";

// The Node.js release channel: SHASUMS256.txt and archives, served from memory.
class NodeChannelTest : public ::testing::Test {
protected:
    // The route is in place before the server starts, and the channel address is taken from it
    // only once it is running.
    void SetUp() override {
        server.routes().Get(R"(/dist/latest-v22.x/(.+))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                // Requests are answered on the server's threads while the test may
                                // be publishing, so each lookup in `files` takes the lock.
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
        // The programs go under release/bin in a temporary folder, which is then packed into bytes
        // held in memory. When `fill` is given it makes the whole content of bin, and `with_npm`
        // has no effect.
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
    // Replaces the checksum list and adds one archive under a single lock, so no request falls
    // between the two. Archives published earlier under other names stay until `files` is cleared.
    void publish(const std::string& sums, const std::string& name, const std::string& bytes) {
        std::lock_guard lock(mutex);
        files["SHASUMS256.txt"] = sums;
        files[name] = bytes;
    }
    // Counts the requests recorded since the last clear_requests whose whole path matches; each
    // comparison adds 0 or 1.
    int requests_for(const std::string& name) const {
        int count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == "/dist/latest-v22.x/" + name;
        }
        return count;
    }

    test::FakeServer server;
    // Guards `files`, which the route handler reads and the tests change.
    std::mutex mutex;
    std::map<std::string, std::string> files;
    Settings settings;
    test::TempFolder data;
};

TEST_F(NodeChannelTest, InstallsTheFirstLinuxTarGzOfTheList) {
    const auto bytes = node_archive(true);
    // The lines before the right one each miss in a different way: another system, another
    // processor, another compression, a line with no file name, an empty line. The last line also
    // ends in linux-x64.tar.gz but comes too late. The made-up digests would fail the checksum, so
    // a wrong choice cannot pass unnoticed.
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
    // Two requests in all: the checksum list and the archive.
    EXPECT_EQ(server.requests().size(), 2u);

    // Installed already: not one request more.
    server.clear_requests();
    EXPECT_EQ(install_node(data.path(), settings), *bin);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(NodeChannelTest, OverlappingInstallsDownloadOnce) {
    const auto bytes = node_archive(true);
    publish(sha256_hex(bytes) + "  " + archive_name + "\n", archive_name, bytes);
    // The vector has its full size before any thread starts, so the references the threads write
    // through stay valid, and each thread writes to its own element. The "unset" failure makes a
    // result that was never assigned fail the check below.
    std::vector<Result<fs::path>> results(3, fail("unset"));
    {
        // The closing brace of this block destroys the jthreads, which joins them; only then are
        // the results read.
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

// The cases share one data folder, and install_node makes no request once a release is installed.
// Each case therefore depends on the ones before it having left nothing that find_node accepts.
TEST_F(NodeChannelTest, Failures) {
    // Only another compression for this platform.
    publish("cccc  node-v22.9.0-linux-x64.tar.xz\naaaa  node-v22.9.0-darwin-x64.tar.gz\n", "x", "");
    EXPECT_EQ(install_node(data.path(), settings).error(),
              make_problem("install-failed", "no linux-x64 build in SHASUMS256.txt"));
    EXPECT_EQ(node_build_missing().detail, "no linux-x64 build in SHASUMS256.txt");

    // A digest that does not match: nothing is kept that find_node would take.
    const auto bytes = node_archive(true);
    // Sixty-four hex digits are the right length for a SHA-256 digest, so the line is well formed
    // and only the comparison with the downloaded bytes can fail.
    publish(std::string(64, 'a') + "  " + archive_name + "\n", archive_name, bytes);
    auto mismatch = install_node(data.path(), settings);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, "install-failed");
    EXPECT_FALSE(find_node(data.path()));

    // An archive without npm.
    const auto no_npm = node_archive(false);
    // The digest matches here, so the archive is unpacked and the failure comes from the check for
    // both programs afterwards.
    publish(sha256_hex(no_npm) + "  " + archive_name + "\n", archive_name, no_npm);
    EXPECT_EQ(install_node(data.path(), settings).error(), node_missing_after_extract());

    // No checksum list at all.
    {
        // With the map empty the route answers 404 for the list itself, and that status has to
        // show up in the detail.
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
    // A plain file takes the name of the tools folder, so the folder cannot be created. The empty
    // request list at the end shows that this is found out before anything is downloaded.
    write(data / "tools", "a file");
    auto result = install_node(data.path(), settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "install-failed");
    EXPECT_TRUE(server.requests().empty());
}

// An unpack cut short (an archive that ends inside a file; a deadline or a stopped task ends tar
// the same way) must leave no release that find_node would take, though node and npm came first.
TEST_F(NodeChannelTest, AnUnpackCutShortInstallsNothing) {
    std::string bytes = test::crafted_tar({
        {.name = release + "/", .type = test::TarMember::Type::folder, .mode = 0755},
        {.name = release + "/bin/", .type = test::TarMember::Type::folder, .mode = 0755},
        {.name = release + "/bin/node", .mode = 0755, .content = "#!/bin/sh\necho node\n"},
        {.name = release + "/bin/npm", .mode = 0755, .content = "#!/bin/sh\necho npm\n"},
        {.name = release + "/lib/node_modules/npm/big", .content = std::string(1 << 20, 'n')},
    });
    // Removes 524,288 bytes from the end, about half of the 1,048,576-byte last member, so node
    // and npm before it stay whole.
    bytes.resize(bytes.size() - (1 << 19));
    // The digest is taken after the cut, so the checksum passes and it is the unpacking that
    // fails.
    publish(sha256_hex(bytes) + "  " + archive_name + "\n", archive_name, bytes);

    auto first = install_node(data.path(), settings);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "install-failed");
    EXPECT_FALSE(find_node(data.path()));
    // The folder itself stays, but neither the archive nor a partly unpacked release is left in
    // it.
    EXPECT_TRUE(fs::is_empty(data / "tools/node"));

    // Only the request count matters here, so the result is dropped. A count of 2 shows that the
    // first failure was not remembered as an installation.
    ignore_failure(install_node(data.path(), settings));
    EXPECT_EQ(requests_for(archive_name), 2) << "the next publication installs again";
}

// The first release lacks npm and the second has a folder of that name, and both are still there
// when the third is found, so an incomplete release is passed over and does not end the search. In
// the third, npm is a link to a regular file, which counts as one.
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

// The machine's program of that name, links resolved.
std::optional<fs::path> on_path(const std::string& name) {
    // An unset PATH is read as an empty one, which gives no folders to search and so no result.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::error_code error;
        // canonical reports a missing file through `error` instead of throwing, so the loop moves
        // on to the next folder. It also resolves links, which the real build relies on when it
        // compares this path with the one node reports for itself.
        const auto found = fs::canonical(fs::path(folder) / name, error);
        if (!error && fs::is_regular_file(found)) {
            return found;
        }
    }
    return std::nullopt;
}

// `data` plays the app's data folder with its tools, `top` the project being built, and `work` the
// place where build_site puts the copy of a site that needs no build.
class BuildTest : public ::testing::Test {
protected:
    // Has the tools/node/RELEASE/bin shape that find_node searches, so build_site finds the
    // programs placed here without being told where they are.
    fs::path bin() const { return data / "tools/node/node-v22-linux-x64/bin"; }
    // The downloaded release stands in as links to the machine's node and npm; the machine's
    // node, or nothing when the machine has no Node.js.
    std::optional<fs::path> link_machine_node() const {
        // Both programs are looked up before anything is created, so a machine with only one of
        // them leaves no half-made release behind. Callers skip their test on an empty result.
        const auto node = on_path("node");
        const auto npm = on_path("npm");
        if (!node || !npm) {
            return std::nullopt;
        }
        fs::create_directories(bin());
        fs::create_symlink(*node, bin() / "node");
        fs::create_symlink(*npm, bin() / "npm");
        return node;
    }
    // A stand-in npm that records its arguments and runs `body`.
    void fake_npm(const std::string& body) {
        // This node does nothing, but find_node accepts a release only when both programs are
        // there.
        write_script(bin() / "node", "exit 0");
        // Each run adds one line with its arguments to npm.log, so the log shows which steps ran
        // and in what order. The script then ends with the status of `body`. Calling fake_npm
        // again replaces the script but keeps the log.
        write_script(bin() / "npm",
                     "echo \"$*\" >> \"" + (data / "npm.log").string() + "\"\n" + body);
    }
    test::TempFolder data;
    test::TempFolder top;
    test::TempFolder work;
};

// The npm registry as far as one package goes, built from the package's files in the tree:
// GET /NAME answers its metadata, the tarball address in it the package. Every request is
// recorded, so a test sees anything npm asks beyond what the install needs.
class LocalRegistry {
public:
    explicit LocalRegistry(const std::string& name) {
        const fs::path files = fs::path(KELVO_SOURCE_DIR) / "tests/repo/npm_registry" / name;
        const std::string tarball_path = "/" + name + "/-/" + name + "-1.0.0.tgz";
        m_tarball = FakeTarballs::make_tar_gz(files, "package");
        // The handlers run long after the constructor has returned, so they hold copies of `name`
        // and the path, not references to them. The metadata is put together for each request
        // because the tarball address needs the URL of the running server.
        m_server.routes().Get("/" + name, [this, name, tarball_path](const httplib::Request&,
                                                                     httplib::Response& response) {
            const nlohmann::json metadata = {
                {"name", name},
                {"dist-tags", {{"latest", "1.0.0"}}},
                {"versions",
                 {{"1.0.0",
                   {{"name", name},
                    {"version", "1.0.0"},
                    {"dist", {{"tarball", m_server.url() + tarball_path}}}}}}}};
            response.set_content(metadata.dump(), "application/json");
        });
        m_server.routes().Get(tarball_path,
                              [this](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(m_tarball, "application/octet-stream");
                              });
        m_server.start();
    }

    std::string url() const { return m_server.url() + "/"; }
    // Gives the paths in the order the server recorded them, so a test can compare the whole list
    // and notice an extra request.
    std::vector<std::string> paths() const {
        std::vector<std::string> paths;
        for (const auto& request : m_server.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

private:
    test::FakeServer m_server;
    std::string m_tarball;
};

TEST_F(BuildTest, RealNpmBuildOfATinyProject) {
    const auto node = link_machine_node();
    if (!node) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    // The range ^1.0.0 admits 1.0.0, the one version the local registry offers.
    write(top / "package.json",
          R"({"name":"tiny","version":"1.0.0","private":true,)"
          R"("dependencies":{"kelvo-greeting":"^1.0.0"},"scripts":{"build":"node build.js"}})");
    // The script requires the dependency, so it fails unless the install step has really put the
    // package in place. It writes process.execPath into the page to show which node ran it.
    write(top / "build.js",
          "const fs = require('fs');\n"
          "const greet = require('kelvo-greeting');\n"
          "fs.mkdirSync('dist', {recursive: true});\n"
          "fs.writeFileSync('dist/index.html', '<h1>' + greet(process.execPath) + '</h1>');\n");
    // The only registry is the local one, so the install needs no network; npm keeps its cache
    // and logs in the home folder unless told otherwise.
    LocalRegistry registry("kelvo-greeting");
    test::TempFolder home;
    // Declared outside the block so that the result is still there after the changed environment
    // has ended; the checks run once `env` is gone.
    std::optional<Result<fs::path>> folder;
    {
        test::ScopedEnv env;
        env.set("npm_config_registry", registry.url());
        env.set("HOME", home.path().string());
        folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path(),
                            {.npm_seconds = 120});
    }
    ASSERT_TRUE(*folder) << to_string(folder->error());
    EXPECT_EQ(**folder, top / "dist");
    // npm ran the build with the node its PATH leads to first, and installed the dependency.
    EXPECT_EQ(read(top / "dist/index.html"), "<h1>Hello, " + node->string() + "</h1>");
    EXPECT_TRUE(fs::exists(top / "package-lock.json"));
    // What the install needed and nothing else: no update check, no audit, no other package.
    EXPECT_EQ(registry.paths(),
              (std::vector<std::string>{"/kelvo-greeting",
                                        "/kelvo-greeting/-/kelvo-greeting-1.0.0.tgz"}));
    // Nothing of npm's outlives the data folder, which the app's removal takes with it.
    EXPECT_FALSE(fs::exists(home / ".npm"));
    EXPECT_TRUE(fs::is_empty(home.path()));
    EXPECT_TRUE(fs::is_directory(npm_state_folder(data.path()) / "cache"));
}

// A build script that starts a process in a session of its own, as `setsid` does, leaves nothing
// running once the build has ended: ending the build's process group does not reach it.
TEST_F(BuildTest, WhatABuildScriptStartsInASessionOfItsOwnEndsWithTheBuild) {
    const auto node = link_machine_node();
    if (!node) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    // The script learns this path through KELVO_ESCAPED, so the test also needs the build to pass
    // that variable on to the script.
    const fs::path pid_file = work / "escaped";
    // The inner shell writes its process id and then uses exec, so the sleep keeps that same id.
    // The `until` loop holds the build open until the file has content; otherwise the build could
    // end before the escaped process had started.
    const nlohmann::json package = {
        {"name", "tiny"},
        {"version", "1.0.0"},
        {"private", true},
        {"scripts",
         {{"build",
           "setsid -f sh -c 'echo $$ > \"$KELVO_ESCAPED\"; exec sleep 600'; "
           "until [ -s \"$KELVO_ESCAPED\" ]; do sleep 0.1; done; "
           "mkdir -p dist && echo hi > dist/index.html"}}}};
    write(top / "package.json", package.dump());
    test::TempFolder home;
    std::optional<Result<fs::path>> folder;
    {
        test::ScopedEnv env;
        env.set("KELVO_ESCAPED", pid_file.string());
        env.set("HOME", home.path().string());
        // Nothing to install: no registry is asked.
        env.set("npm_config_registry", "http://127.0.0.1:9/");
        folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path(),
                            {.npm_seconds = 120});
    }
    ASSERT_TRUE(*folder) << to_string(folder->error());
    const std::string text = read(pid_file);
    ASSERT_FALSE(text.empty()) << "the build script started nothing";
    const pid_t escaped = static_cast<pid_t>(std::stol(text));
    // SIGKILL lands asynchronously; the sleep would last ten minutes on its own.
    bool gone = false;
    // Looks every 20 milliseconds for at most 60 seconds, far less than the 600 seconds of the
    // sleep, so the process running out by itself cannot pass for having been ended.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !gone && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        // An empty read means the process is gone. Otherwise the state letter stands two
        // characters after the last ")", as in "123 (sleep) Z 1". The search runs from the end
        // because the program name may itself contain brackets. Z is a process that has ended but
        // has not been collected by its parent, which counts as gone.
        const std::string stat = read("/proc/" + std::to_string(escaped) + "/stat");
        const auto close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    }
    EXPECT_TRUE(gone) << "the build's session outlived it";
    ::kill(escaped, SIGKILL);
}

TEST_F(BuildTest, RunsInstallThenBuildAndAnswersTheOutputFolder) {
    // The page is made only for `run`, so it exists only if the second step was reached.
    fake_npm("if [ \"$1\" = run ]; then mkdir -p out && echo hi > out/index.html; fi");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"out", true}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(*folder, top / "out");
    EXPECT_EQ(read(data / "npm.log"), "install --no-audit --no-fund --loglevel=error\nrun build\n");
}

TEST_F(BuildTest, FailingInstallStopsBeforeTheBuild) {
    // Standard error is written first, yet the expected detail starts with standard output: the
    // order is set by the stream, not by time.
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
    // One kept tail for each output, plus the newline that joins them.
    EXPECT_LE(detail.size(), 2 * kept_tail_bytes + 1);
    // The tail of standard error ends with a newline, the 18 characters of "npm ERR! the cause"
    // and another newline. That takes 20 of the kept bytes and leaves kept_tail_bytes - 20 for the
    // run of "e". The final newline is not in the detail.
    EXPECT_TRUE(detail.ends_with("out: last words\n\n" + std::string(kept_tail_bytes - 20, 'e') +
                                 "\nnpm ERR! the cause"))
        << detail.substr(0, 200);
}

TEST_F(BuildTest, OutputElsewhereNeedsAServer) {
    // The build succeeds but writes to another folder, and with no package.json no tool's known
    // folder comes into question.
    fake_npm("mkdir -p build && echo x > build/index.html");
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path()).error(),
              make_problem("needs-server", "no index.html in dist"));
}

// Static site tools that write elsewhere than the plan's folder: the first known folder of a
// package the project lists that holds index.html is uploaded.
TEST_F(BuildTest, KnownOutputFoldersOfStaticSiteTools) {
    // The angular case makes its folders out of name order. The answer is dist/cafe, although
    // ".cache" sorts before "cafe", so a folder whose name starts with a dot is passed over.
    const struct {
        const char* name;
        std::string package;
        std::vector<std::string> made;  // folders the build writes an index.html into
        std::string expected;           // "" for needs-server
    } cases[] = {
        {"gatsby", R"({"dependencies":{"gatsby":"5"}})", {"public"}, "public"},
        {"svelte rollup template",
         R"({"devDependencies":{"rollup-plugin-svelte":"7"}})",
         {"public"},
         "public"},
        {"docusaurus", R"({"dependencies":{"@docusaurus/core":"3"}})", {"build"}, "build"},
        {"eleventy", R"({"devDependencies":{"@11ty/eleventy":"2"}})", {"_site"}, "_site"},
        {"angular, project names in name order",
         R"({"dependencies":{"@angular/core":"17"}})",
         {"dist/zoo/browser", "dist/cafe/browser", "dist/.cache/browser"},
         "dist/cafe/browser"},
        {"older angular", R"({"dependencies":{"@angular/core":"15"}})", {"dist/cafe"}, "dist/cafe"},
        {"vitepress at the top",
         R"({"devDependencies":{"vitepress":"1"}})",
         {".vitepress/dist"},
         ".vitepress/dist"},
        {"vitepress in docs",
         R"({"devDependencies":{"vitepress":"1"}})",
         {"docs/.vitepress/dist"},
         "docs/.vitepress/dist"},
        {"nuxt with a root folder",
         R"({"dependencies":{"nuxt":"3"}})",
         {"app/.output/public"},
         "app/.output/public"},
        {"a folder of packages is no root folder",
         R"({"dependencies":{"nuxt":"3"}})",
         {"node_modules/.output/public"},
         ""},
        {"a tool's folder counts only for its own package",
         R"({"dependencies":{"vite":"5"}})",
         {"public", "build", "_site"},
         ""},
        {"a next server build leaves no page",
         R"({"dependencies":{"next":"14"}})",
         {".next/server/app"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, so that a page built for one case cannot satisfy the next.
        test::TempFolder project;
        write(project / "package.json", c.package);
        std::string made;
        for (const auto& folder : c.made) {
            // The folder goes into the script between single quotes, so a case must not use a name
            // containing one. Each case must also list at least one folder, because the shell
            // rejects an `if` with nothing between `then` and `fi`.
            made += "mkdir -p '" + folder + "' && echo built > '" + folder + "/index.html'\n";
        }
        fake_npm("if [ \"$1\" = run ]; then\n" + made + "fi");
        const auto folder =
            build_site(data.path(), project.path(), BuildPlan{"dist", true}, work.path());
        if (c.expected.empty()) {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error(), make_problem("needs-server", "no index.html in dist"));
        } else {
            ASSERT_TRUE(folder) << to_string(folder.error());
            EXPECT_EQ(*folder, project / c.expected);
        }
    }
}

TEST_F(BuildTest, ThePlansFolderComesBeforeTheKnownOnes) {
    write(top / "package.json", R"({"dependencies":{"gatsby":"5"}})");
    // Both folders hold an index.html, and public is a known folder for the listed package, so
    // only the order of the search decides.
    fake_npm("mkdir -p dist public && echo a > dist/index.html && echo b > public/index.html");
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path()),
              top / "dist");
}

TEST_F(BuildTest, AKnownFolderThatLeadsOutIsRefused) {
    test::TempFolder outside;
    write(outside / "index.html", "not the project's");
    write(top / "package.json", R"({"dependencies":{"@docusaurus/core":"3"}})");
    // The package makes `build` a known folder and the plan's dist does not exist, so the search
    // reaches this link. The answer must be the refusal, not needs-server and not the page
    // outside.
    fs::create_directory_symlink(outside.path(), top / "build");
    fake_npm("exit 0");
    const auto folder = build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "unsafe-link");
}

TEST_F(BuildTest, NoNodeAndDeadline) {
    EXPECT_EQ(build_site(data.path(), top.path(), BuildPlan{"dist", true}, work.path()).error(),
              make_problem("install-failed", "no node"));
    // The script would run for 30 seconds against a limit of 1, so the deadline is what ends it.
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
    // The rest of PATH is a fixed list of system folders, not what the test process inherited.
    EXPECT_EQ(output->stdout_text, bin().string() + ":/usr/bin:/bin:/usr/sbin:/sbin\n");

    // A colon separates the entries of PATH, so a folder with one in its name cannot be listed
    // there. PATH is then empty, and npm must still start from the folder given. The script
    // manages without PATH because echo and pwd are built into the shell.
    const auto odd = data / "odd:folder/bin";
    write_script(odd / "npm", "echo \"[$PATH]\"; pwd");
    auto empty_path = run_npm(data.path(), odd, top.path(), {});
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(empty_path->stdout_text, "[]\n" + fs::canonical(top.path()).string() + "\n");
}

TEST_F(BuildTest, ReadyMadeSiteIsCopiedWithoutTheSkipList) {
    write(top / "docs/index.html", "x");
    // Mode 0740 differs from the default of `write`, so the check further down can tell that the
    // copy kept the permissions.
    write(top / "docs/run.sh", "#!/bin/sh", fs::perms::owner_all | fs::perms::group_read);
    write(top / "docs/sub/page.html", "y");
    // The names come in mixed case and at several depths, because the list has to match regardless
    // of either.
    for (const char* skipped :
         {".git/config", ".ENV", "Node_Modules/p/i.js", "sub/FUNCTIONS/f.js", "CLAUDE.md",
          "sub/claude.local.md", "Agents.md", "sub/deeper/GEMINI.MD", "sub/.hidden"}) {
        write(top / "docs" / skipped, "secret");
    }
    // Both links lead to places inside the site and are still left out of the copy.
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
    // A directory iterator promises no order, so the paths are sorted before the comparison. In
    // the expected list sub/deeper remains as an empty folder: its only file was skipped, not the
    // folder itself.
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
    // This name and GEMINI.MD both contain a capital "I", the letter on which the two ways of
    // lower-casing differ.
    write(top / "FUNCTIONS/f.js", "secret");
    write(top / "GEMINI.MD", "notes");
    auto folder = build_site(data.path(), top.path(), BuildPlan{".", false}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_TRUE(fs::exists(work / "site/index.html"));
    EXPECT_FALSE(fs::exists(work / "site/FUNCTIONS"));
    EXPECT_FALSE(fs::exists(work / "site/GEMINI.MD"));
}

// With "." the project's top folder is the site itself, so the skip list is what keeps .github out
// of the copy.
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
    // Prints the two folder settings, then the name of each npm_config_ variable in whatever case
    // it is written, without the values. The node-gyp variable starts with npm_package_config_, so
    // the pattern does not list it a second time.
    fake_npm(
        "echo \"$npm_config_cache\"; echo \"$npm_package_config_node_gyp_devdir\"\n"
        "env | sed -n 's/^\\([nN][pP][mM]_[cC][oO][nN][fF][iI][gG]_[^=]*\\)=.*/\\1/p' | sort");
    auto output = run_npm(data.path(), bin(), top.path(), {"install"});
    ASSERT_TRUE(output) << to_string(output.error());
    // These two names are expected on any machine. The loop adds the npm_config_ variables the
    // test process already has, for example when the tests are themselves started through npm,
    // since the child inherits them.
    std::set<std::string> settings = {"npm_config_cache", "npm_config_update_notifier"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // strcspn gives the number of characters before "=", so `name` holds just the variable's
        // name.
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
    if (!link_machine_node()) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    write(top / "package.json",
          R"({"name":"tiny","version":"1.0.0","private":true,"scripts":{"build":"node -e 0"}})");
    test::TempFolder home;
    std::optional<Result<RunOutput>> ran;
    {
        test::ScopedEnv env;
        env.set("HOME", home.path().string());
        // Calls run_npm directly, so no install comes first and the output is that of this one
        // script.
        ran = run_npm(data.path(), bin(), top.path(), {"run", "build"}, 120);
    }
    const auto& output = *ran;
    ASSERT_TRUE(output) << to_string(output.error());
    // npm uses the word "Unknown" when it warns about a setting it does not recognise, and such
    // warnings go to standard error.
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
    // The refusal has to come before any copying, so no page from outside may have reached the
    // work folder.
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
    // The target is relative, so it is resolved from the project's top folder and stays within it.
    // A link as the site folder is therefore accepted when it leads inside, unlike links found
    // within the site, which are not copied.
    fs::create_directory_symlink("src/site", top / "public");
    auto folder = build_site(data.path(), top.path(), BuildPlan{"public", false}, work.path());
    ASSERT_TRUE(folder) << to_string(folder.error());
    EXPECT_EQ(read(work / "site/index.html"), "x");
}

TEST_F(BuildTest, MissingSourceIsWriteFailed) {
    auto folder = build_site(data.path(), top.path(), BuildPlan{"public", false}, work.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "write-failed");
    // The detail carries the system's own message for a path that does not exist.
    EXPECT_NE(folder.error().detail.value_or("").find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
