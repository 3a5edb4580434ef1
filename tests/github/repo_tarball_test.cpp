/*
 * Checks the request that downloads the archive of a repository's default branch. Each test serves
 * an archive from the fake server, builds the request with repo_tarball_request and sends it
 * through the account's own client. The recorded requests then show which branch was asked for.
 */
#include "github/repo_tarball.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"
#include "repo_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class RepoTarballTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        settings.github_api = server.url();
        repo.owner = "me";
        repo.name = "site";
        repo.default_branch = "main";
    }
    // Serves an archive holding one index.html for `branch`.
    void serve(const std::string& branch) {
        TempFolder source;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the archive is made from it.
        std::ofstream(source / "index.html") << "x";
        tarballs.add("me", "site", branch, FakeTarballs::make_tar_gz(source.path(), "me-site-abc"));
    }

    FakeServer server;
    FakeTarballs tarballs{server};
    Settings settings;
    RepoInfo repo;
    Account account = test_account("gho_token");
};

TEST_F(RepoTarballTest, AsksForTheDefaultBranchWithTheAccountsToken) {
    serve("main");
    const auto request = repo_tarball_request(settings, account, repo);
    ASSERT_TRUE(request) << to_string(request.error());
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->timeout_seconds, std::nullopt) << "the download sets its own limit";
    auto answer = account.client.send(*request);
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->status, 200);

    auto requests = server.requests();
    // One send leaves two requests: the client follows the redirect from the API address to the
    // codeload address, and the 200 above belongs to the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/repos/me/site/tarball/main");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer gho_token");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
    EXPECT_EQ(requests[1].path, "/codeload/me/site/tar.gz/main");
}

// Git allows "#", "%" and more in a branch name; the request must still name that branch.
TEST_F(RepoTarballTest, BranchNameIsEncodedLikeEveryOtherGithubPath) {
    repo.default_branch = "release#1 100%?";
    serve(repo.default_branch);
    const auto request = repo_tarball_request(settings, account, repo);
    ASSERT_TRUE(request) << to_string(request.error());
    EXPECT_EQ(request->url, server.url() + "/repos/me/site/tarball/release%231%20100%25%3F");
    auto answer = account.client.send(*request);
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    // The URL above is compared encoded, the recorded path decoded: %23, %20, %25 and %3F have
    // turned back into "#", a space, "%" and "?".
    EXPECT_EQ(server.requests()[0].path, "/repos/me/site/tarball/release#1 100%?");
}

}  // namespace
}  // namespace kelvo::test
