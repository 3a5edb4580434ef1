#include "repo/repo_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeTarballs;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The archive request as GitHub's folder builds it; GitHub's own tests pin its form.
HttpRequest archive_request(const std::string& base, const std::string& branch = "main") {
    return HttpRequest{.method = "GET",
                       .url = base + "/repos/me/site/tarball/" + branch,
                       .headers = {{"Authorization", "Bearer gho_token"},
                                   {"Accept", "application/vnd.github+json"}}};
}

class RepoDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    HttpClient client() const { return http_client(60).value(); }
    HttpRequest request(const std::string& branch = "main") const {
        return archive_request(server.url(), branch);
    }
    // An archive of a repository whose files `fill` writes.
    template <typename Fill>
    std::string archive(Fill fill, const std::string& top = "me-site-abc123") {
        test::TempFolder source;
        fill(source.path());
        return FakeTarballs::make_tar_gz(source.path(), top);
    }
    void serve(std::string bytes) { tarballs.add("me", "site", "main", std::move(bytes)); }

    test::FakeServer server;
    FakeTarballs tarballs{server};
    test::TempFolder data;
};

TEST_F(RepoDownloadTest, UnpacksTheRedirectedArchiveAndAnswersItsTopFolder) {
    serve(archive([](const fs::path& dir) {
        write(dir / "index.html", "<h1>hi</h1>");
        write(dir / "css/site.css", "body{}");
    }));
    const auto work = data / "work/me-site";
    auto top = fetch_repo_tarball(client(), request(), work);
    ASSERT_TRUE(top) << to_string(top.error());
    EXPECT_EQ(*top, work / "project/me-site-abc123");
    EXPECT_TRUE(fs::is_regular_file(*top / "css/site.css"));
    EXPECT_FALSE(fs::exists(work / "project.tar.gz"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/repos/me/site/tarball/main");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer gho_token");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
    EXPECT_EQ(requests[1].path, "/codeload/me/site/tar.gz/main");
}

TEST_F(RepoDownloadTest, ArchiveWithoutAFolderIsEmptyRepo) {
    serve(archive([](const fs::path& dir) { write(dir / "README.md", "x"); }, ""));
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error(), make_problem("empty-repo", "nothing in the archive"));
}

TEST_F(RepoDownloadTest, CorruptArchiveIsWriteFailedWithTarsWords) {
    serve("this is not gzip at all");
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    EXPECT_NE(top.error().detail.value_or("").find("gzip"), std::string::npos)
        << *top.error().detail;
}

TEST_F(RepoDownloadTest, ErrorStatusIsGithubFailed) {
    auto top = fetch_repo_tarball(client(), request("missing"), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "github-failed");
    EXPECT_TRUE(top.error().detail.value_or("").starts_with("404 Not Found"))
        << *top.error().detail;
}

TEST_F(RepoDownloadTest, NoAnswerIsNetwork) {
    server.stop();
    auto top = fetch_repo_tarball(client(), request(), data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
}

TEST(RepoDownload, StalledArchiveEndsAtItsOwnLimit) {
    test::FakeServer server;
    server.serve_stalled_body("/repos/me/site/tarball/main", "\x1f\x8b", 1 << 20);
    server.start();
    test::TempFolder data;
    // The account's client would wait a minute; the archive request has a limit of its own.
    const auto start = std::chrono::steady_clock::now();
    auto top = fetch_repo_tarball(http_client(60).value(), archive_request(server.url()),
                                  data / "w", {.download_seconds = 1});
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Whether `path` comes to hold `bytes` within a few seconds.
bool comes_to_hold(const fs::path& path, const std::string& bytes) {
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in(path, std::ios::binary);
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
    auto top = std::async(std::launch::async, [&] {
        return fetch_repo_tarball(http_client(60).value(), archive_request(server.url()),
                                  data / "w", {.download_seconds = 60});
    });
    EXPECT_TRUE(comes_to_hold(data / "w" / "project.tar.gz", first_part));
    server.stop();
    auto result = top.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "network");
}

TEST_F(RepoDownloadTest, WorkFolderThatCannotBeMadeIsWriteFailed) {
    write(data / "blocker", "a file where a folder should be");
    auto top = fetch_repo_tarball(client(), request(), data / "blocker/w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kelvo
