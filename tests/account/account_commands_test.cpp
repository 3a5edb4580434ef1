/*
 * Calls the account commands by name through the table they are registered in, against a fake
 * GitHub and an app that records what is done to its window. A test first puts a gh release or a
 * token in place, or leaves them out, then compares the JSON answer or the problem. The table is
 * built anew for each call from the fixture's current settings.
 */
#include "account/account_commands.h"

#include <gtest/gtest.h>

#include "fakes/command_calls.h"
#include "fakes/recording_app.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

// The bodies as the command layer gets them, bound to settings that point at the fake GitHub.
// A fresh search keeps the machine's own gh installations out of it.
class AccountCommandsTest : public GitHubFixture {
protected:
    RecordingApp app;

    CommandTable table() const {
        // Changed in a copy, so the fixture's own options stay as the test set them.
        GitHubOptions fresh = options;
        fresh.fresh = true;
        CommandTable commands;
        register_account_commands(commands, settings, fresh);
        return commands;
    }
};

TEST_F(AccountCommandsTest, GithubAccountInstallsGhAndAnswersTheLogin) {
    // No gh release is served yet, so the install fails; the command then answers null, as for a
    // user without an account.
    auto none = call_body(table(), "github_account", app, data);
    ASSERT_TRUE(none) << to_string(none.error());
    EXPECT_EQ(*none, Json(nullptr)) << "a failed install is not the command's failure";

    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo"});
    auto login = call_body(table(), "github_account", app, data);
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, Json("octo"));
}

TEST_F(AccountCommandsTest, GithubSignInKeepsAUsableAccount) {
    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo", .scopes = "repo, workflow"});
    ASSERT_TRUE(call_body(table(), "github_account", app, data));

    EXPECT_EQ(call_body(table(), "github_sign_in", app, data), Result<Json>(Json("octo")));
    // The window is pinned and released again even when the account found is good enough to keep.
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

TEST_F(AccountCommandsTest, RepoHeadNeedsAnAccount) {
    const auto head =
        call_body(table(), "repo_head", app, data, {{"owner", "octocat"}, {"name", "site"}});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_problem("github-signed-out", ""));
}

}  // namespace
}  // namespace kelvo::test
