#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "fakes/recording_app.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

// The bodies as the command layer gets them, bound to settings that point at the fake GitHub.
// A fresh search keeps the machine's own gh installations out of it.
class GitHubBodiesTest : public GitHubFixture {
protected:
    CommandBodies bodies() const {
        GitHubOptions fresh = options;
        fresh.fresh = true;
        return make_command_bodies(settings, fresh);
    }
};

TEST_F(GitHubBodiesTest, GithubAccountInstallsGhAndAnswersTheLogin) {
    auto none = bodies().github_account(data);
    ASSERT_TRUE(none) << to_string(none.error());
    EXPECT_EQ(*none, std::nullopt) << "a failed install is not the command's failure";

    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo"});
    auto login = bodies().github_account(data);
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, "octo");
}

TEST_F(GitHubBodiesTest, GithubSignInKeepsAUsableAccount) {
    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo", .scopes = "repo, workflow"});
    ASSERT_TRUE(bodies().github_account(data));

    RecordingApp app;
    EXPECT_EQ(bodies().github_sign_in(app, data), Result<std::string>("octo"));
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kelvo::test
