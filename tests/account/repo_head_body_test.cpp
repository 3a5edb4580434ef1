/*
 * Reads a repository's head the way the command does, with the account taken from a fake gh in the
 * application's data folder. The fixture runs a fake server for both the accounts and the
 * repositories, and each test decides whether gh, its token and the server are there. Without a
 * usable account the answer is the same signed-out problem, whatever the cause.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_commands.h"
#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/fake_github_repos.h"
#include "fakes/fake_server.h"
#include "fakes/temp_folder.h"
#include "github/account.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

// The body as the command runs it: the account comes from the application's own gh.
class ReadRepoHead : public ::testing::Test {
protected:
    // The accounts and repositories are installed before the server starts, and the settings are
    // made from the server once it runs.
    ReadRepoHead() {
        github_accounts.install_accounts(server);
        repos.add_repo({.id = 5, .owner = "Ann", .name = "Blog", .default_branch = "trunk"});
        repos.install();
        server.start();
        settings = FakeGitHub::settings_for(server);
    }

    // Declared first because the members below build their paths from it; they are also destroyed
    // before it, so the folder outlives them.
    TempFolder root;
    ScopedEnv home{"HOME", (root / "home").string()};
    ScopedEnv config{"GH_CONFIG_DIR", std::nullopt};
    // A fresh search keeps the machine's own gh installations out of it.
    GitHubOptions options{.fresh = true, .home = root / "home"};
    FakeGhControl control{root / "control"};
    FakeServer server;
    FakeGitHub github_accounts;
    FakeGitHubRepos repos{server};
    Settings settings;
    std::filesystem::path data = root / "data";
};

TEST_F(ReadRepoHead, AnswersTheHeadWithTheFoundAccount) {
    write_fake_gh(gh_path(settings, data));
    write_gh_token(data / "github", settings.github_host, "own-token");
    github_accounts.add_token("own-token", {.login = "ann"});
    // The repositories accept this token alone, so a head can be answered only if the body passes
    // on the token of the account it found.
    repos.set_token_check([](const std::string& token) { return token == "own-token"; });

    // The repository was added as "Ann/Blog" and is asked for in lower case: the case of the names
    // makes no difference, and the head is that of the default branch, "trunk".
    const auto head = read_repo_head(settings, data, "ann", "blog", options);
    ASSERT_TRUE(head) << to_string(head.error());
    EXPECT_EQ(*head, *repos.branch_head("Ann", "Blog", "trunk"));
}

TEST_F(ReadRepoHead, WithoutAnAccountAnswersSignedOut) {
    const auto head = read_repo_head(settings, data, "Ann", "Blog", options);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_problem("github-signed-out", ""));
    // With no gh in place there is no token to try, so GitHub is not asked at all.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReadRepoHead, GitHubOutOfReachAnswersSignedOutAsWell) {
    write_fake_gh(gh_path(settings, data));
    write_gh_token(data / "github", settings.github_host, "own-token");
    // gh and its token are in place here, so the signed-out answer comes from the silent server
    // alone.
    server.stop();
    const auto head = read_repo_head(settings, data, "Ann", "Blog", options);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_problem("github-signed-out", ""));
}

}  // namespace
}  // namespace kelvo::test
