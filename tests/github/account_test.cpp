/*
 * Checks how a GitHub account is found: which gh programs are asked for a token, with which
 * configuration folders and in what order, and which of the tokens found wins. A test usually
 * installs fake gh programs, puts tokens behind configuration folders, runs the search and
 * compares the account with the logged gh calls and the requests the fake server received. Further
 * tests call the single steps directly: gh_token runs one gh, check_token asks GitHub about one
 * token, and require_account turns a fruitless search into a problem.
 */
#include "github/account.h"

#include <gtest/gtest.h>

#include "github_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class AccountTest : public GitHubFixture {
protected:
    // Reads the options at the time of the call, so a test can change them first, or between two
    // searches.
    std::optional<Account> find() { return find_account(settings, data, options); }
};

// The expected folder is built from the settings, so a change of the pinned version or platform
// needs no edit here.
TEST_F(AccountTest, OwnGhPathFollowsThePinnedRelease) {
    EXPECT_EQ(gh_path(settings, "/data"),
              fs::path("/data/tools/gh") /
                  ("gh_" + settings.gh_version + "_" + settings.gh_platform) / "bin/gh");
}

// The own gh is asked with its own configuration, then with the two earlier folders, then with
// none; the system programs follow, and only without a folder. The earlier folders are created
// first because a missing one is passed over.
TEST_F(AccountTest, AsksEveryCandidateInOrderWithItsOwnConfiguration) {
    install_own_gh();
    write_fake_gh(options.system_gh[0]);
    write_fake_gh(options.system_gh[1]);
    fs::create_directories(home / ".kelvo-tools/gh");
    fs::create_directories(home / ".local/share/com.kelvodesktop.client/gh");

    // No token is stored, so nothing can end the search early and every candidate shows up in the
    // log.
    EXPECT_FALSE(find());

    const std::string args = " auth token --hostname github.com";
    // Comparing whole vectors checks the order, the arguments and that there are no further calls.
    EXPECT_EQ(control.calls(),
              (std::vector<std::string>{
                  own_gh().string() + " config=" + own_config().string() + args,
                  own_gh().string() + " config=" + (home / ".kelvo-tools/gh").string() + args,
                  own_gh().string() + " config=" +
                      (home / ".local/share/com.kelvodesktop.client/gh").string() + args,
                  own_gh().string() + " config=<unset>" + args,
                  options.system_gh[0].string() + " config=<unset>" + args,
                  options.system_gh[1].string() + " config=<unset>" + args,
              }));
}

// Both accounts carry the workflow scope, so only the order of the search can decide between them.
TEST_F(AccountTest, OwnConfigurationWinsWhenEveryAccountMayWriteWorkflows) {
    install_own_gh();
    write_fake_gh(options.system_gh[0]);
    give_token(own_config(), "own-token", {.login = "own", .scopes = "repo, workflow"});
    give_token(default_config(), "other-token", {.login = "other", .scopes = "repo, workflow"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "own");
    EXPECT_EQ(account->token, "own-token");
    EXPECT_EQ(account->scopes, "repo, workflow");
}

TEST_F(AccountTest, ATokenInTheEnvironmentDoesNotTakeOverGh) {
    // gh answers `auth token` with these before any configuration; the application's gh
    // children never see them, so every candidate answers its own stored token.
    install_own_gh();
    give_token(own_config(), "own-token", {.login = "own", .scopes = "repo, workflow"});
    // The token is registered with full scopes, so if it reached gh, the search would return the
    // login "env" and the test would fail instead of skipping it as unknown.
    github.add_token("env-token", {.login = "env", .scopes = "repo, workflow"});
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN"}) {
        SCOPED_TRACE(name);
        // Both variables are restored at the end of each round, so the second round tests
        // GITHUB_TOKEN alone.
        ScopedEnv token(name, "env-token");
        ScopedEnv host("GH_HOST", "elsewhere.example");
        auto account = find();
        ASSERT_TRUE(account);
        EXPECT_EQ(account->token, "own-token");
        EXPECT_EQ(account->login, "own");
    }
}

TEST_F(AccountTest, FreshLimitsTheSearchToTheOwnConfiguration) {
    options.fresh = true;
    install_own_gh();
    write_fake_gh(options.system_gh[0]);
    fs::create_directories(home / ".kelvo-tools/gh");
    give_token(home / ".kelvo-tools/gh", "earlier-token", {.login = "earlier"});
    give_token(default_config(), "other-token", {.login = "other"});

    // Two other configurations hold tokens, yet a fresh search must ignore them: the single logged
    // call is the own gh with its own folder.
    EXPECT_FALSE(find());
    ASSERT_EQ(control.calls().size(), 1u);
    EXPECT_NE(control.calls()[0].find("config=" + own_config().string()), std::string::npos);

    // Shows that the empty result above came from the missing own token, as the same options now
    // give an account.
    give_token(own_config(), "own-token", {.login = "own"});
    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "own");
}

// Without the own gh, a fresh search does not fall back to a system one, even though that one has
// a token. Neither a program is started nor a request sent.
TEST_F(AccountTest, FreshWithoutOwnGhStartsNothing) {
    options.fresh = true;
    write_fake_gh(options.system_gh[0]);
    give_token(default_config(), "other-token", {.login = "other"});

    EXPECT_FALSE(find());
    EXPECT_TRUE(control.calls().empty());
    EXPECT_TRUE(server.requests().empty());
}

// The scope outweighs the order: the first account is usable but has only repo, so the search goes
// on and takes the second.
TEST_F(AccountTest, PrefersALaterAccountWithTheWorkflowScope) {
    install_own_gh();
    fs::create_directories(home / ".kelvo-tools/gh");
    give_token(own_config(), "repo-only", {.login = "first", .scopes = "repo"});
    give_token(home / ".kelvo-tools/gh", "with-workflow",
               {.login = "second", .scopes = "repo,workflow"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "second");
    EXPECT_TRUE(has_workflow_scope(*account));
}

TEST_F(AccountTest, TakesTheFirstAccountWhenNoneHasTheWorkflowScope) {
    install_own_gh();
    write_fake_gh(options.system_gh[1]);
    give_token(own_config(), "first-token", {.login = "first", .scopes = "repo"});
    give_token(default_config(), "second-token", {.login = "second", .scopes = "repo, gist"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "first");
    EXPECT_FALSE(has_workflow_scope(*account));
    // Every token was checked, in order; the default configuration answers for the own gh
    // without a folder and for the system gh alike, and is not de-duplicated.
    auto requests = server.requests();
    // Two tokens make three requests: the own gh gives the first with its own folder and the
    // second without one, and the system gh gives the second again.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer first-token");
    EXPECT_EQ(requests[1].headers.find("Authorization")->second, "Bearer second-token");
    EXPECT_EQ(requests[2].headers.find("Authorization")->second, "Bearer second-token");
}

// A token that GitHub refuses must not end the search; the next candidate still gets its turn.
TEST_F(AccountTest, SkipsARevokedToken) {
    install_own_gh();
    write_fake_gh(options.system_gh[0]);
    give_token(own_config(), "revoked-token", {.login = "gone"});
    github.revoke_token("revoked-token");
    give_token(default_config(), "live-token", {.login = "live", .scopes = "repo"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "live");
}

// The steps share one configuration folder and build on each other. The file that makes gh fail
// stays in place once written, so the steps that need a normal exit come before it.
TEST_F(AccountTest, UnusableGhAnswersGiveNoToken) {
    const fs::path config = root() / "config";
    write_fake_gh(options.system_gh[0]);
    const auto& gh = options.system_gh[0];

    EXPECT_EQ(gh_token(gh, config, "github.com", 5), std::nullopt) << "no token stored";

    write_gh_token(config, "github.com", " \n\t  \n");
    EXPECT_EQ(gh_token(gh, config, "github.com", 5), std::nullopt) << "white space only";

    // White space around the token is trimmed, so it can go into a header as it is.
    write_gh_token(config, "github.com", "  gho_abc\n");
    EXPECT_EQ(gh_token(gh, config, "github.com", 5), "gho_abc");
    EXPECT_EQ(gh_token(gh, config, "example.com", 5), std::nullopt) << "another host";

    // The stored token is still the one accepted above, so the exit code alone makes the answer
    // unusable.
    std::ofstream(config / "token-exit") << "3";
    EXPECT_EQ(gh_token(gh, config, "github.com", 5), std::nullopt) << "token and a failed exit";

    EXPECT_EQ(gh_token(root() / "missing/gh", config, "github.com", 5), std::nullopt);
}

TEST_F(AccountTest, HomeEntriesMustBeDirectoriesSymbolicLinksFollowed) {
    install_own_gh();
    fs::create_directories(home);
    // With a plain file in this place, the gh folder below it cannot exist, so that candidate has
    // to drop out without an error.
    std::ofstream(home / ".kelvo-tools") << "a file where a folder was expected";
    fs::create_directories(root() / "elsewhere/gh");
    fs::create_directories(home / ".local/share/com.kelvodesktop.client");
    fs::create_symlink(root() / "elsewhere/gh", home / ".local/share/com.kelvodesktop.client/gh");
    give_token(root() / "elsewhere/gh", "linked-token", {.login = "linked"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "linked");
    // The empty candidate must not be started at all; a call that merely failed would leave the
    // same account and go unnoticed.
    for (const auto& call : control.calls()) {
        EXPECT_EQ(call.find(".kelvo-tools"), std::string::npos) << call;
    }
}

TEST_F(AccountTest, DataHomeDecidesWhereTheEarlierConfigurationIs) {
    // The data home takes the place of .local/share under the home folder, so the earlier
    // configuration is expected directly below it.
    options.data_home = root() / "xdg";
    install_own_gh();
    give_token(root() / "xdg/com.kelvodesktop.client/gh", "xdg-token", {.login = "xdg"});

    auto account = find();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "xdg");
}

// Every caller treats a token GitHub could not be asked about as no account.
TEST_F(AccountTest, GitHubOutOfReachIsNoAccount) {
    install_own_gh();
    give_token(own_config(), "own-token", {.login = "own"});
    // The token stays valid and only the server is gone. check_token reports this as "network",
    // but the search drops that reason and require_account says signed out.
    server.stop();
    EXPECT_FALSE(find());
    EXPECT_EQ(require_account(settings, data, options).error(), make_problem("github-signed-out"));
}

// GitHub is asked only about a token that some gh has given, so without one no request goes out.
TEST_F(AccountTest, NoTokenAnywhereIsNoAccountWithoutAskingGitHub) {
    install_own_gh();
    EXPECT_FALSE(find());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountTest, RequireAccountGivesTheAccountFound) {
    install_own_gh();
    give_token(own_config(), "own-token", {.login = "own", .scopes = "repo, workflow"});
    const auto account = require_account(settings, data, options);
    ASSERT_TRUE(account) << to_string(account.error());
    EXPECT_EQ(account->login, "own");
    EXPECT_EQ(account->token, "own-token");
}

// Start-up fills only the environment's part; the system gh paths stay the product's.
TEST(GitHubOptions, TheEnvironmentsPartLeavesTheSystemGhPathsAsTheyAre) {
    // The initializer does not name system_gh, so the member keeps its default.
    const GitHubOptions options{.fresh = true, .home = "/home/ann", .data_home = "/xdg"};
    EXPECT_EQ(options.system_gh, default_system_gh_paths());
}

// The header as GitHub sends it, or none at all; then whether check_token accepts the token, and
// whether the account counts as having the workflow scope.
struct ScopeCase {
    std::optional<std::string> header;
    bool accepted;
    bool workflow;
};

// Scopes are compared as whole words after splitting at commas and trimming, so "public_repo" and
// "repo:status" do not stand in for "repo". An empty header is a list without scopes and is
// refused, while a missing header says nothing about the scopes and passes both checks.
TEST_F(AccountTest, ScopesHeaderRules) {
    const ScopeCase cases[] = {
        {"repo, workflow", true, true},
        {"gist ,  repo\t, admin:org", true, false},
        {"workflow,repo", true, true},
        {"read:org,repo,  workflow", true, true},
        {"public_repo", false, false},
        {"repo:status, workflow", false, false},
        {"", false, false},
        {std::nullopt, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a token of its own, so no case depends on what an earlier one registered.
        std::string token = "token-" + std::to_string(n++);
        github.add_token(token, {.login = "octo", .scopes = c.header});
        auto account = check_token(settings, token);
        SCOPED_TRACE(c.header.value_or("<no header>"));
        // Stops here on a mismatch, because the lines below read the account or the error without
        // asking which one is there.
        ASSERT_EQ(account.has_value(), c.accepted);
        if (c.accepted) {
            // The header is kept as sent, with its spacing; only the checks split it.
            EXPECT_EQ(account->scopes, c.header);
            EXPECT_EQ(account->token, token);
            EXPECT_EQ(has_workflow_scope(*account), c.workflow);
        } else {
            EXPECT_EQ(account.error(),
                      make_problem("github-signed-out", "token without the repo scope"));
        }
    }
}

TEST_F(AccountTest, ScopesHeaderThatIsNotVisibleAsciiCountsAsUnreported) {
    // Without the repo scope by its words, yet accepted: such a header is not read at all.
    github.add_token("odd", {.login = "octo", .scopes = "gist, w\xc3\xb6rkflow"});
    auto account = check_token(settings, "odd");
    ASSERT_TRUE(account) << to_string(account.error());
    // From here on the header is treated like a missing one, which is why the workflow scope is
    // assumed below.
    EXPECT_EQ(account->scopes, std::nullopt);
    EXPECT_TRUE(has_workflow_scope(*account));
}

TEST_F(AccountTest, CheckTokenSendsBearerAndGitHubMediaType) {
    github.add_token("tok", {.login = "octo"});
    ASSERT_TRUE(check_token(settings, "tok"));
    auto requests = server.requests();
    // Must hold before the first request is read, and shows that one check costs one request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/user");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer tok");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "kelvopost");
}

TEST_F(AccountTest, CheckTokenFailures) {
    // This token was never registered, so the fake answers 401.
    auto revoked = check_token(settings, "unknown");
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().code, "github-signed-out");
    // The detail is the status line followed by the body, so only its beginning is compared.
    EXPECT_TRUE(revoked.error().detail->starts_with("401 Unauthorized {\"documentation_url\""))
        << *revoked.error().detail;

    // An answer without a login is still an account, with an empty name.
    github.add_token("no-login", {.login = std::nullopt});
    auto nameless = check_token(settings, "no-login");
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->login, "");

    Settings unreachable = settings;
    // Comes last because the checks above need the server. The token was accepted a moment ago, so
    // only the connection can fail now.
    server.stop();
    auto offline = check_token(unreachable, "no-login");
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().code, "network");
}

}  // namespace
}  // namespace kelvo::test
