#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "fakes/recording_app.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

// The bodies as the command layer gets them, bound to settings that point at the fake GitHub.
// KELVOPOST_FRESH keeps the machine's own gh installations out of the search.
class GitHubBodiesTest : public GitHubFixture {
protected:
    ScopedEnv fresh{"KELVOPOST_FRESH", ""};
};

TEST_F(GitHubBodiesTest, GithubAccountInstallsGhAndAnswersTheLogin) {
    auto none = make_command_bodies(settings).github_account(data);
    ASSERT_TRUE(none) << to_string(none.error());
    EXPECT_EQ(*none, std::nullopt) << "a failed install is not the command's failure";

    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo"});
    auto login = make_command_bodies(settings).github_account(data);
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, "octo");
}

TEST_F(GitHubBodiesTest, GithubSignInKeepsAUsableAccount) {
    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo", .scopes = "repo, workflow"});
    ASSERT_TRUE(make_command_bodies(settings).github_account(data));

    RecordingApp app;
    EXPECT_EQ(make_command_bodies(settings).github_sign_in(app, data), Result<std::string>("octo"));
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kelvo::test
