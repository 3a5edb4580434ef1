#include "repo/repo_download.h"

#include <gtest/gtest.h>

#include <fstream>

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

class RepoDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        settings.github_api = server.url();
        repo.id = 7;
        repo.owner = "me";
        repo.name = "site";
        repo.default_branch = "main";
    }
    Account account() const { return Account{"gho_token", "me", std::nullopt, http_client(60).value()}; }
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
    Settings settings;
    RepoInfo repo;
    test::TempFolder data;
};

TEST_F(RepoDownloadTest, UnpacksTheRedirectedArchiveAndAnswersItsTopFolder) {
    serve(archive([](const fs::path& dir) {
        write(dir / "index.html", "<h1>hi</h1>");
        write(dir / "css/site.css", "body{}");
    }));
    const auto work = data / "work/me-site";
    auto top = fetch_repo_tarball(settings, account(), repo, work);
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

// Git allows "#", "%" and more in a branch name; the request must still name that branch.
TEST_F(RepoDownloadTest, BranchNameIsEncodedLikeEveryOtherGithubPath) {
    repo.default_branch = "release#1 100%?";
    tarballs.add("me", "site", repo.default_branch, archive([](const fs::path& dir) { write(dir / "index.html", "x"); }));
    auto top = fetch_repo_tarball(settings, account(), repo, data / "w");
    ASSERT_TRUE(top) << to_string(top.error());
    EXPECT_TRUE(fs::is_regular_file(*top / "index.html"));
    EXPECT_EQ(server.requests()[0].path, "/repos/me/site/tarball/release#1 100%?");
}

TEST_F(RepoDownloadTest, ArchiveWithoutAFolderIsEmptyRepo) {
    serve(archive([](const fs::path& dir) { write(dir / "README.md", "x"); }, ""));
    auto top = fetch_repo_tarball(settings, account(), repo, data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error(), make_problem("empty-repo", "nothing in the archive"));
}

TEST_F(RepoDownloadTest, CorruptArchiveIsWriteFailedWithTarsWords) {
    serve("this is not gzip at all");
    auto top = fetch_repo_tarball(settings, account(), repo, data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    EXPECT_NE(top.error().detail.value_or("").find("gzip"), std::string::npos) << *top.error().detail;
}

TEST_F(RepoDownloadTest, ErrorStatusIsGithubFailed) {
    repo.default_branch = "missing";
    auto top = fetch_repo_tarball(settings, account(), repo, data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "github-failed");
    EXPECT_TRUE(top.error().detail.value_or("").starts_with("404 Not Found")) << *top.error().detail;
}

TEST_F(RepoDownloadTest, NoAnswerIsNetwork) {
    server.stop();
    auto top = fetch_repo_tarball(settings, account(), repo, data / "w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
}

TEST(RepoDownload, StalledArchiveEndsAtItsOwnLimit) {
    test::FakeServer server;
    server.serve_stalled_body("/repos/me/site/tarball/main", "\x1f\x8b", 1 << 20);
    server.start();
    Settings settings;
    settings.github_api = server.url();
    RepoInfo repo;
    repo.owner = "me";
    repo.name = "site";
    test::TempFolder data;
    // The account's client would wait a minute; the archive request has a limit of its own.
    const Account account{"t", "me", std::nullopt, http_client(60).value()};
    const auto start = std::chrono::steady_clock::now();
    auto top = fetch_repo_tarball(settings, account, repo, data / "w", {.download_seconds = 1});
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "network");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(RepoDownloadTest, WorkFolderThatCannotBeMadeIsWriteFailed) {
    write(data / "blocker", "a file where a folder should be");
    auto top = fetch_repo_tarball(settings, account(), repo, data / "blocker/w");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().code, "write-failed");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RepoDownloadTest, CheckLeavesNoWorkFolderWhateverTheOutcome) {
    const auto work = work_folder(data.path(), "me", "site");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> fill;
        std::optional<Problem> expected;
    } cases[] = {
        {"a site", [](const fs::path& dir) { write(dir / "docs/index.html", "x"); }, std::nullopt},
        {"secrets",
         [](const fs::path& dir) {
             write(dir / "index.html", "x");
             write(dir / ".env", "A=1");
             write(dir / "keys/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
         },
         make_problem("secrets", ".env: a .env file\nkeys/id_rsa: a private key")},
        {"a bot", [](const fs::path& dir) { write(dir / "requirements.txt", "aiogram\n"); },
         make_problem("not-a-site", "bot")},
    };
    for (const auto& c : cases) {
        serve(archive(c.fill));
        write(work / "leftover/file", "from an earlier run");
        auto result = check_repo_content(data.path(), settings, account(), repo);
        if (c.expected) {
            ASSERT_FALSE(result) << c.name;
            auto problem = result.error();
            if (problem.code == "secrets") {
                // The walk follows the file system's order; compare the lines as a set.
                auto sorted = [](std::string text) {
                    std::vector<std::string> lines;
                    std::stringstream stream(text);
                    for (std::string line; std::getline(stream, line);) {
                        lines.push_back(line);
                    }
                    std::sort(lines.begin(), lines.end());
                    return lines;
                };
                EXPECT_EQ(sorted(*problem.detail), sorted(*c.expected->detail)) << c.name;
                EXPECT_FALSE(problem.detail->ends_with("\n"));
            } else {
                EXPECT_EQ(problem, *c.expected) << c.name;
            }
        } else {
            EXPECT_TRUE(result) << c.name << ": " << to_string(result.error());
        }
        EXPECT_FALSE(fs::exists(work)) << c.name;
    }

    serve("corrupt");
    auto failed = check_repo_content(data.path(), settings, account(), repo);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "write-failed");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(data / "work"));
}

}  // namespace
}  // namespace kelvo
