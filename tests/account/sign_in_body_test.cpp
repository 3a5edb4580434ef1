/*
 * Runs the sign-in and the account lookup directly, without the command table, to see when a
 * stored account is kept and when the device flow starts. A test places a system or own gh with a
 * token, sets the token that a new login will yield, and then reads the recorded gh calls, opened
 * addresses and window changes. The window has to be released after success and failure alike. The
 * lookup tests at the end share the fixture but need no app.
 */
#include "account/sign_in.h"

#include <gtest/gtest.h>

#include "fakes/recording_app.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class SignInBodyTest : public GitHubFixture {
protected:
    // The device flow shows in the fake gh's records as a login with --web. The login that stores
    // a browser token passes --hostname first and does not match.
    bool device_flow_started() const {
        for (const auto& call : control.calls()) {
            if (call.find(" auth login --web ") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    RecordingApp app;
};

TEST_F(SignInBodyTest, KeepsAnAccountWithUnknownScopes) {
    write_fake_gh(options.system_gh[0]);
    // A token whose scopes are not reported counts as usable: nothing shows that one is missing.
    // The system's gh already has this account, so the application's own is not installed either.
    give_token(default_config(), "classic", {.login = "octo", .scopes = std::nullopt});

    EXPECT_EQ(github_sign_in_body(app, settings, data, options), Result<std::string>("octo"));
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(fs::exists(own_gh()));
    EXPECT_FALSE(device_flow_started());
    EXPECT_TRUE(app.opened_urls().empty());
}

TEST_F(SignInBodyTest, AnAccountWithoutTheWorkflowScopeLeadsToANewSignIn) {
    install_own_gh();
    // The stored token works but lacks "workflow", so it is not kept; the new login replaces it
    // with "wide" in the same configuration, which the file read below shows.
    give_token(own_config(), "narrow", {.login = "octo", .scopes = "repo"});
    github.add_token("wide", {.login = "octo", .scopes = "repo, workflow"});
    control.set_login_token("wide");
    control.release();

    EXPECT_EQ(github_sign_in_body(app, settings, data, options), Result<std::string>("octo"));
    EXPECT_TRUE(device_flow_started());
    EXPECT_EQ(read_text(gh_token_file(own_config(), "github.com")), "wide");
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

TEST_F(SignInBodyTest, IncompleteOAuthCredentialsSelectTheDeviceFlow) {
    install_own_gh();
    github.add_token("wide", {.login = "octo"});
    control.set_login_token("wide");
    control.release();
    // An id without a secret, a secret without an id, and a secret of white space alone. The last
    // ends in U+3000, an ideographic space, so trimming ASCII white space would leave it looking
    // filled in.
    const std::pair<std::string, std::string> credentials[] = {
        {"Iv1.0123456789abcdef", ""},
        {"", "0123456789abcdef0123456789abcdef01234567"},
        {"Iv1.0123456789abcdef", " \t\u3000"},
    };
    for (const auto& [id, secret] : credentials) {
        // Forgets the account that the round before signed in; otherwise it would be found and
        // kept, and this round would not reach the device flow.
        fs::remove_all(own_config());
        settings.oauth_client_id = id;
        settings.oauth_client_secret = secret;
        EXPECT_EQ(github_sign_in_body(app, settings, data, options), Result<std::string>("octo"));
        EXPECT_TRUE(app.opened_urls().back().ends_with("/login/device"))
            << app.opened_urls().back();
    }
}

TEST_F(SignInBodyTest, FailuresStillUnpinTheWindow) {
    // Neither a gh nor a release to install is set up, so the sign-in fails at the install, after
    // the window has been pinned.
    auto result = github_sign_in_body(app, settings, data, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "install-failed");
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

TEST_F(SignInBodyTest, NoMainWindowChangesNothingAndSignsIn) {
    // Takes the place of the fixture's app, which has a window.
    RecordingApp windowless({}, /*has_window=*/false);
    install_own_gh();
    github.add_token("wide", {.login = "octo"});
    control.set_login_token("wide");
    control.release();
    EXPECT_EQ(github_sign_in_body(windowless, settings, data, options),
              Result<std::string>("octo"));
    EXPECT_TRUE(windowless.on_top_changes().empty());
    // The progress event is still sent, though there is no window to pin.
    EXPECT_EQ(windowless.events().size(), 1u);
}

using GithubAccountBodyTest = GitHubFixture;

TEST_F(GithubAccountBodyTest, GithubAccountInstallsThenFindsTheOwnAccount) {
    serve_gh_release();
    give_token(own_config(), "own-token", {.login = "octo"});

    auto login = read_github_account(settings, data, options);
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, "octo");
    // The token alone is not enough to read the account: the lookup first had to install the
    // application's own gh.
    EXPECT_TRUE(fs::is_regular_file(own_gh()));
}

TEST_F(GithubAccountBodyTest, GithubAccountIgnoresAFailedInstall) {
    // The system's gh is there but no release is served, so the install of the own one fails. The
    // lookup goes on with the system's: first it has no token and the answer is no account, then
    // it has one and its login is found.
    write_fake_gh(options.system_gh[0]);

    auto none = read_github_account(settings, data, options);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    give_token(default_config(), "system-token", {.login = "system-user", .scopes = std::nullopt});
    auto login = read_github_account(settings, data, options);
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, "system-user");
}

}  // namespace
}  // namespace kelvo::test
