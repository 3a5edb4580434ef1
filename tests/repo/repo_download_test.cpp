/*
 * Downloads repository archives from a fake server on this computer and checks what
 * fetch_repo_tarball leaves on disk or reports. A test fills a folder, packs it into a tar.gz,
 * registers it with the server and fetches it into a work folder, where the answer is the unpacked
 * top folder or a problem. Two tests use a server that stops in the middle of the body, to pin the
 * time limit and the writing to disk. The last tests cover WorkFolder: its unique names, its
 * removal at the end of its life, and the lock files that tell a running job from a leftover.
 */
#include "repo/repo_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeTarballs;

using test::write_file;

// The archive request as GitHub's folder builds it; GitHub's own tests pin its form.
HttpRequest archive_request(const std::string& base, const std::string& branch = "main") {
    // The path has to agree with what the tests register: archives are added for "me", "site" and
    // "main", so another branch name is a simple way to get a 404.
    return HttpRequest{.method = "GET",
                       .url = base + "/repos/me/site/tarball/" + branch,
                       .headers = {{"Authorization", "Bearer gho_token"},
                                   {"Accept", "application/vnd.github+json"}}};
}

// Gives each test its own running server and data folder. Archives are registered after the server
// has started, by calling serve in the test body.
class RepoDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    HttpClient client() const { return HttpClient::create(60).value(); }
    HttpRequest request(const std::string& branch = "main") const {
        return archive_request(server.url(), branch);
    }
    // An archive of a repository whose files `fill` writes.
    template <typename Fill>
    std::string archive(Fill fill, const std::string& top = "me-site-abc123") {
        // The source folder is needed only until the archive has been packed, since the archive is
        // handed back as bytes. An empty `top` puts the files at the archive's root instead of
        // inside a named folder.
        test::TempFolder source;
        fill(source.path());
        return FakeTarballs::make_tar_gz(source.path(), top);
    }
    // The name is fixed, so a test that calls this in a loop relies on the newest archive taking
    // the place of the one before.
    void serve(std::string bytes) { tarballs.add("me", "site", "main", std::move(bytes)); }

    test::FakeServer server;
    // Must stay below the server: members are built in the order they are declared, and this one
    // takes a reference to it.
    FakeTarballs tarballs{server};
    test::TempFolder data;
};

TEST_F(RepoDownloadTest, UnpacksTheRedirectedArchiveAndAnswersItsTopFolder) {
    serve(archive([](const fs::path& dir) {
        write_file(dir / "index.html", "<h1>hi</h1>");
        write_file(dir / "css/site.css", "body{}");
    }));
    // Neither of these two folders exists yet; the fetch has to make the whole path.
    const auto work = data / "work/me-site";
    auto top = fetch_repo_tarball(client(), request(), work);
    ASSERT_TRUE(top) << to_string(top.error());
    EXPECT_EQ(*top, work / "project/me-site-abc123");
    EXPECT_TRUE(fs::is_regular_file(*top / "css/site.css"));
    // The downloaded archive sits beside the project folder while it is unpacked and must be gone
    // after success.
    EXPECT_FALSE(fs::exists(work / "project.tar.gz"));

    auto requests = server.requests();
    // The first request gets a redirect, which the client follows to the address that holds the
    // bytes; hence two requests for one fetch.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/repos/me/site/tarball/main");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer gho_token");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
    EXPECT_EQ(requests[1].path, "/codeload/me/site/tar.gz/main");
}

// GitHub's archives never hold one; a FIFO named package.json would hang whatever reads it.
TEST_F(RepoDownloadTest, ArchiveHoldingASpecialFileIsRefused) {
    serve(archive([](const fs::path& dir) {
        write_file(dir / "index.html", "x");
        // ASSERT can be used here because the lambda returns nothing. A failure leaves only the
        // lambda, not the test around it.
        ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0644), 0);
    }));
    const auto work = data / "w";
    auto top = fetch_repo_tarball(client(), request(), work);
    ASSERT_FALSE(top);
    // This message includes the archive's top folder in the path, unlike the messages for unsafe
    // links inside the repository, which start below it.
    EXPECT_EQ(top.error(), make_problem("write-failed",
                                        "me-site-abc123/package.json: not a "
                                        "regular file, folder or link"));
    std::error_code error;
    // Looks at the entry itself without opening or following it. The refusal must also leave no
    // FIFO on disk, where a later reader could hang on it.
    EXPECT_FALSE(
        fs::exists(fs::symlink_status(work / "project/me-site-abc123/package.json", error)));
}

// GitHub's archives keep links as they are; none may lead out of the repository's top folder.
TEST_F(RepoDownloadTest, LinksThatLeaveTheRepositoryAreRefused) {
    test::TempFolder outside;
    write_file(outside / ".env", "KEY=1");
    const auto refused = [](const std::string& path, const char* what) {
        return make_problem("unsafe-link", path + ": a link " + what);
    };
    const auto away = "that leads outside the repository";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> fill;
        // Empty for a case that must unpack without a problem.
        std::optional<Problem> expected;
    } cases[] = {
        {"an endless device as package.json",
         [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "package.json"); },
         refused("package.json", away)},
        {"a site folder elsewhere",
         [&](const fs::path& dir) { fs::create_directory_symlink(outside.path(), dir / "public"); },
         refused("public", away)},
        {"a relative way out, deep down",
         [](const fs::path& dir) {
             // Seen from a/b, two steps up reach the repository's top folder and the other two go
             // beyond it. Unpacked in <work>/project/me-site-abc123, the link leads to
             // <work>/etc/hostname, which is outside the repository whether or not it exists.
             fs::create_directories(dir / "a/b");
             fs::create_symlink("../../../../etc/hostname", dir / "a/b/name");
         },
         refused("a/b/name", away)},
        {"a missing file elsewhere",
         [](const fs::path& dir) { fs::create_symlink("/nonexistent/kelvo", dir / "notes"); },
         refused("notes", away)},
        {"a link round in a circle",
         [](const fs::path& dir) { fs::create_symlink("loop", dir / "loop"); },
         refused("loop", "that cannot be followed")},
        {"links that stay inside",
         [](const fs::path& dir) {
             write_file(dir / "css/site.css", "body{}");
             fs::create_symlink("index.html", dir / "home.html");
             fs::create_directory_symlink("css", dir / "styles");
             // Going up is fine as long as the target stays inside: from css, one step up is the
             // top folder itself.
             fs::create_symlink("../index.html", dir / "css/up.html");
             // The target is missing when the archive is unpacked, so a dangling link must pass if
             // it points inside.
             fs::create_symlink("dist/bundle.js", dir / "bundle.js");  // made by the build
             // A link to the folder that holds it can be resolved, so it passes, unlike "loop",
             // which leads only to itself. A check that walked through linked folders would never
             // finish here.
             fs::create_directory_symlink(".", dir / "self");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        serve(archive([&](const fs::path& dir) {
            write_file(dir / "index.html", "x");
            c.fill(dir);
        }));
        // Each case unpacks into a folder named after it, so nothing from an earlier archive is in
        // the way.
        auto top = fetch_repo_tarball(client(), request(), data / c.name);
        if (c.expected) {
            ASSERT_FALSE(top) << c.name;
            EXPECT_EQ(to_string(top.error()), to_string(*c.expected)) << c.name;
        } else {
            EXPECT_TRUE(top) << c.name << ": " << to_string(top.error());
        }
    }
}

// An archive whose only folder is a link would send every later step into the link's target.
TEST_F(RepoDownloadTest, TopFolderThatIsALinkElsewhereIsRefused) {
    test::TempFolder outside;
    write_file(outside / ".env", "KEY=1");
    // The empty top name makes the link itself the archive's only entry, so it takes the place of
    // the repository's folder.
    serve(archive(
        [&](const fs::path& dir) {
            fs::create_directory_symlink(outside.path(), dir / "me-site-abc123");
        },
        ""));
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    // The link is the top folder here, so the path in the message is that folder's own name.
    EXPECT_EQ(top.error(), make_problem("unsafe-link",
                                        "me-site-abc123: a link that leads "
                                        "outside the repository"));

    // A link to the folder beside it is that folder.
    serve(archive(
        [](const fs::path& dir) {
            // The archive now has two entries at its root, a folder and a link to it. The test
            // does not say which of the two is answered, only that index.html is found through it.
            write_file(dir / "real/index.html", "x");
            fs::create_directory_symlink("real", dir / "alias");
        },
        ""));
    auto inside = fetch_repo_tarball(client(), request(), data / "w2");
    ASSERT_TRUE(inside) << to_string(inside.error());
    EXPECT_TRUE(fs::is_regular_file(fs::path(*inside) / "index.html"));
}

TEST_F(RepoDownloadTest, ArchiveWithoutAFolderIsEmptyRepo) {
    // A lone file at the archive's root is not enough: without a folder there is no project to
    // answer.
    serve(archive([](const fs::path& dir) { write_file(dir / "README.md", "x"); }, ""));
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error(), make_problem("empty-repo", "nothing in the archive"));
}

TEST_F(RepoDownloadTest, CorruptArchiveIsWriteFailedWithTarsWords) {
    serve("this is not gzip at all");
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    // Only one word is looked for, because the rest of the sentence is the tar program's own and
    // can differ between machines.
    EXPECT_NE(top.error().detail.value_or("").find("gzip"), std::string::npos)
        << *top.error().detail;
}

TEST_F(RepoDownloadTest, ErrorStatusIsGithubFailed) {
    // No archive is registered for this branch, so the server answers 404. The check covers only
    // the start of the detail, which leaves room for text after the status.
    auto top = fetch_repo_tarball(client(), request("missing"), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "github-failed");
    EXPECT_TRUE(top.error().detail.value_or("").starts_with("404 Not Found"))
        << *top.error().detail;
}

TEST_F(RepoDownloadTest, NoAnswerIsNetwork) {
    // The server was started by SetUp, so its address is well formed, but nothing listens there
    // any more.
    server.stop();
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
}

TEST(RepoDownload, StalledArchiveEndsAtItsOwnLimit) {
    test::FakeServer server;
    // The server sends two bytes of the body and then goes quiet, so neither an error status nor a
    // closed connection ends the download; a time limit has to.
    server.serve_stalled_body("/repos/me/site/tarball/main", "\x1f\x8b", 1 << 20);
    server.start();
    test::TempFolder data;
    // The account's client would wait a minute; the archive request has a limit of its own.
    const auto start = std::chrono::steady_clock::now();
    auto top = fetch_repo_tarball(HttpClient::create(60).value(), archive_request(server.url()),
                                  data / "w", {.download_seconds = 1});
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
    // The bound lies between the two limits, 1 second for the archive and 60 for the client, with
    // room for a slow machine. Had the client's limit applied, the fetch would have taken too long
    // to pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Whether `path` comes to hold `bytes` within a minute.
bool comes_to_hold(const fs::path& path, const std::string& bytes) {
    // 3000 tries with 20 ms between them make about 60 seconds. The file is opened anew each time,
    // as it may not exist yet or may have grown since the last look.
    for (int tries = 0; tries < 3000; ++tries) {
        std::ifstream in(path, std::ios::binary);
        // The content must be equal, not just begin the same way: a file still being filled gives
        // false and is tried again.
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(RepoDownload, TheArchiveIsWrittenAsItArrives) {
    // The first part of a large archive comes, then nothing more: it is on disk already, not
    // held in memory until the whole body is there.
    const std::string first_part = "\x1f\x8b" + std::string(300'000, 'a');
    test::FakeServer server;
    server.serve_stalled_body("/repos/me/site/tarball/main", first_part, 100u << 20);
    server.start();
    test::TempFolder data;
    // Limits far past the wait below, so the download still runs when the test looks: only an
    // archive written as it arrives is there by then.
    auto top = std::async(std::launch::async, [&] {
        // Runs on another thread because the call does not return while the body is stalled, and
        // the file has to be looked at during that time.
        return fetch_repo_tarball(HttpClient::create(600).value(), archive_request(server.url()),
                                  data / "w", {.download_seconds = 600});
    });
    // EXPECT, so that the test goes on to stop the server even when this fails. Leaving early
    // would block in the future's destructor, which waits for the download and its limit of 600
    // seconds.
    EXPECT_TRUE(comes_to_hold(data / "w" / "project.tar.gz", first_part));
    // Stopping the server breaks the connection and so ends the download; without it the next line
    // would wait for the time limit.
    server.stop();
    auto result = top.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "network");
}

TEST_F(RepoDownloadTest, WorkFolderThatCannotBeMadeIsWriteFailed) {
    write_file(data / "blocker", "a file where a folder should be");
    auto top = fetch_repo_tarball(client(), request(), data / "blocker/w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    // The work folder is made before anything is asked of the server, so a folder that fails costs
    // no request.
    EXPECT_TRUE(server.requests().empty());
}

// The entries of the data folder's "work", sorted.
std::vector<std::string> work_entries(const fs::path& data) {
    // Lock files are listed along with the folders, so an empty list means that both are gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data / "work")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WorkFolder, EveryRunHasAFolderOfItsOwnThatGoesWithIt) {
    test::TempFolder data;
    // "a-b" with "c" and "a" with "b-c" both join to "a-b-c", so owner and name cannot keep two
    // runs apart. The ending after the last dash does, also for two runs of the same repository.
    auto first = WorkFolder::create(data.path(), "a-b", "c");
    auto second = WorkFolder::create(data.path(), "a", "b-c");
    auto again = WorkFolder::create(data.path(), "a-b", "c");
    ASSERT_TRUE(first && second && again);
    // Copies of the paths, because the objects are moved from or replaced below and the folders
    // are checked after that.
    const fs::path paths[] = {first->path(), second->path(), again->path()};
    for (const auto& path : paths) {
        EXPECT_TRUE(fs::is_directory(path)) << path;
        EXPECT_EQ(path.parent_path(), data / "work");
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[0], paths[2]);
    EXPECT_TRUE(paths[0].filename().string().starts_with("a-b-c-"));
    EXPECT_TRUE(paths[1].filename().string().starts_with("a-b-c-"));

    write_file(paths[0] / "project/top/.env", "mine");
    write_file(paths[1] / "project/top/index.html", "theirs");
    {
        // The move hands over the folder: `moved` removes it at the end of this block, and `first`
        // no longer owns anything to remove.
        WorkFolder moved = std::move(*first);
        EXPECT_EQ(moved.path(), paths[0]);
    }
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_TRUE(fs::exists(paths[1] / "project/top/index.html"));
    EXPECT_TRUE(fs::exists(paths[2]));
    *second = std::move(*again);
    // Assigning over a WorkFolder first gives up the folder it held, then takes the other's, so
    // the second folder goes and the third lives on.
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_TRUE(fs::exists(paths[2]));
    // Putting an error in place of the value destroys the WorkFolder inside, which removes the
    // last folder. The check below shows that no lock file stays behind either.
    second = fail("gone");
    EXPECT_TRUE(work_entries(data.path()).empty());
}

TEST(WorkFolder, LeftoversWhoseLockNobodyHoldsAreRemoved) {
    test::TempFolder data;
    // An interrupted run of this repository, one of another, and one still running elsewhere.
    write_file(data / "work/me-site-old111/project/file", "x");
    // The lock lies beside its folder under the same name with ".lock" added. The file exists but
    // no process holds a lock on it, which marks the folder as a leftover.
    write_file(data / "work/me-site-old111.lock", "");
    write_file(data / "work/you-blog-old222/file", "x");
    write_file(data / "work/you-blog-old222.lock", "");
    write_file(data / "work/me-site-busy33/file", "x");
    write_file(data / "work/me-site-busy33.lock", "");
    // The test plays the other running job. A flock lock belongs to the opened file, not to the
    // process, so a second open of the same file in this process is refused the lock as another
    // process would be.
    const int held = ::open((data / "work/me-site-busy33.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The old form, "owner-name", is another flow's and has no lock: it is left alone.
    write_file(data / "work/me-site/project/file", "x");

    auto work = WorkFolder::create(data.path(), "me", "site");
    ASSERT_TRUE(work) << to_string(work.error());
    const std::string own = work->path().filename().string();
    // Both leftovers are gone with their locks, including the one of another repository. The new
    // run's folder and lock are present because `work` is still alive.
    std::vector<std::string> expected{"me-site", "me-site-busy33", "me-site-busy33.lock", own,
                                      own + ".lock"};
    // The new folder's ending is not known beforehand, so it can sort before or after
    // "me-site-busy33".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work_entries(data.path()), expected);
    ::close(held);
}

TEST(WorkFolder, WorkThatCannotBeMadeIsWriteFailed) {
    test::TempFolder data;
    // A file in this place means no folder can be made below it, whatever rights the user running
    // the test has.
    write_file(data / "work", "a file where the folder belongs");
    auto work = WorkFolder::create(data.path(), "me", "site");
    ASSERT_FALSE(work);
    EXPECT_EQ(work.error().code, "write-failed");
}

}  // namespace
}  // namespace kelvo
