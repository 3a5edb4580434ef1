/*
 * Drives the loopback sign-in end to end, then its two later steps on their own: trading the code
 * for a token and handing the token to gh. In the end-to-end tests the sign-in blocks on a second
 * thread until the test, acting as the browser, sends the callback to the port found in the
 * authorize URL. The fake GitHub and the fake gh must be set up before that callback goes out,
 * because the sign-in moves on as soon as it arrives.
 */
#include "github/browser_sign_in.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "fakes/recording_app.h"
#include "github/browser_fixture.h"
#include "github/callback_server.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

using namespace browser;

TEST_F(BrowserSignInTest, DeniedInTheBrowser) {
    // The sign-in waits for the callback, which this same test has to send, so it needs a thread
    // of its own.
    auto result = std::async(std::launch::async, [this] {
        return oauth_loopback_sign_in(app, settings, data, client_id, client_secret, options);
    });
    Authorize authorize = wait_for_authorize();
    auto answer = raw_exchange(authorize.port, callback(authorize, "&error=access_denied"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(body_of(*answer), callback_page(false));
    // The detail is the bare value of the callback's error parameter.
    EXPECT_EQ(result.get(), Result<std::string>(fail("github-sign-in-failed", "access_denied")));
    EXPECT_FALSE(fs::exists(own_gh())) << "nothing is installed for a denied sign-in";
}

TEST_F(BrowserSignInTest, TokenWithoutTheRepoScopeIsRejectedAfterTheStore) {
    // The token is valid and has an account, but its scopes lack "repo", so the scope is the one
    // thing that can fail here.
    github.add_token("gho_narrow", {.login = "octo", .scopes = "read:org"});
    auto result = std::async(std::launch::async, [this] {
        return oauth_loopback_sign_in(app, settings, data, client_id, client_secret, options);
    });
    Authorize authorize = wait_for_authorize();
    // The grant ties the code to this run's challenge and redirect, both known only from the
    // authorize URL. It must come before the callback, or the exchange could ask for a code that
    // the fake does not know yet.
    github.grant_code("c", authorize.challenge, authorize.redirect, "gho_narrow");
    (void)raw_exchange(authorize.port, callback(authorize, "&code=c"));
    EXPECT_EQ(result.get(),
              Result<std::string>(fail("github-signed-out", "token without the repo scope")));
    // The scope is checked after gh has stored the token, so the narrow token is still in gh's
    // file when the sign-in fails.
    EXPECT_EQ(read_text(gh_token_file(own_config(), settings.github_host)), "gho_narrow");
}

TEST_F(BrowserSignInTest, BrowserThatCannotBeOpened) {
    class NoBrowser : public RecordingApp {
    public:
        Result<void> open_url(const std::string&) override {
            return fail("open-failed", "no browser here");
        }
    } no_browser;
    // No second thread is needed: the failed open ends the sign-in before it waits for a callback.
    // The code becomes "github-sign-in-failed", and only the detail of the app's own error is
    // kept.
    EXPECT_EQ(oauth_loopback_sign_in(no_browser, settings, data, client_id, client_secret, options),
              Result<std::string>(fail("github-sign-in-failed", "no browser here")));
}

struct TokenAnswerCase {
    std::string name;
    int status;
    std::string content_type;
    std::string body;
    Result<std::string> result;
};

TEST_F(BrowserSignInTest, TokenEndpointAnswers) {
    // The body decides, not the HTTP status: a 401 with a JSON error reports that error, and an
    // empty 502 is simply not JSON. The error value is printed as JSON, so text keeps its quotes,
    // an object is written out and a missing error reads null. An empty or non-text access_token
    // counts as no token. The deeply nested body has balanced brackets, yet it must be refused as
    // not JSON rather than use up the stack.
    const TokenAnswerCase cases[] = {
        {"token", 200, "application/json", R"({"access_token":"gho_x","token_type":"bearer"})",
         "gho_x"},
        {"OAuth error with an error status", 401, "application/json",
         R"({"error":"bad_verification_code","error_description":"The code passed is incorrect."})",
         fail("github-sign-in-failed", "no token: \"bad_verification_code\"")},
        {"HTML", 200, "text/html", "<html><body>Sign in</body></html>",
         fail("github-sign-in-failed", "GitHub's answer wasn't JSON")},
        {"empty body", 502, "text/plain", "",
         fail("github-sign-in-failed", "GitHub's answer wasn't JSON")},
        {"empty token", 200, "application/json", R"({"access_token":""})",
         fail("github-sign-in-failed", "no token: null")},
        {"token not text, structured error", 200, "application/json",
         R"({"access_token":7,"error":{"a":[1]}})",
         fail("github-sign-in-failed", "no token: {\"a\":[1]}")},
        {"array", 200, "application/json", "[1,2]",
         fail("github-sign-in-failed", "no token: null")},
        {"error nested 100,000 deep", 400, "application/json",
         "{\"error\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         fail("github-sign-in-failed", "GitHub's answer wasn't JSON")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        github.set_token_answer(c.status, c.content_type, c.body);
        // The answer is fixed beforehand, so the code, redirect and verifier need not match any
        // grant.
        EXPECT_EQ(exchange_code(settings, client_id, client_secret, "code",
                                "http://127.0.0.1:1/callback", "v"),
                  c.result);
    }
}

TEST_F(BrowserSignInTest, WrongVerifierGetsNoToken) {
    // PKCE verifiers have at least 43 characters, so this one is long enough. The code and
    // redirect match the grant as well, which leaves the challenge as the only mismatch.
    const std::string verifier(43, 'v');
    github.grant_code("code", "not-the-challenge", "http://127.0.0.1:1/callback", "gho_x");
    EXPECT_EQ(
        exchange_code(settings, client_id, client_secret, "code", "http://127.0.0.1:1/callback",
                      verifier),
        Result<std::string>(fail("github-sign-in-failed", "no token: \"bad_verification_code\"")));
}

TEST_F(BrowserSignInTest, UnreachableTokenEndpointIsANetworkFailure) {
    server.stop();
    auto result = exchange_code(settings, client_id, client_secret, "code",
                                "http://127.0.0.1:1/callback", "v");
    ASSERT_FALSE(result);
    // A connection that fails has its own error code, apart from the "github-sign-in-failed" used
    // for unusable answers.
    EXPECT_EQ(result.error().code, "network");
}

TEST_F(BrowserSignInTest, GhThatDoesNotKeepTheToken) {
    install_own_gh();
    control.set_store(FakeGhControl::Store::fail);
    EXPECT_EQ(store_token_in_gh(settings, own_gh(), data, "gho_x", options),
              Result<void>(fail("github-sign-in-failed", "gh didn't keep the token")));

    control.set_store(FakeGhControl::Store::hang);
    // This gh does not finish by itself, so the wait is cut to half a second. The answer is the
    // same as for a gh that fails at once.
    options.store_token_wait = std::chrono::milliseconds(500);
    EXPECT_EQ(store_token_in_gh(settings, own_gh(), data, "gho_x", options),
              Result<void>(fail("github-sign-in-failed", "gh didn't keep the token")));

    auto missing = store_token_in_gh(settings, root() / "no/gh", data, "gho_x", options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "github-sign-in-failed");
}

TEST_F(BrowserSignInTest, GhStoresTheTokenWhateverTheEnvironmentHolds) {
    install_own_gh();
    const std::vector<std::string> names = {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                                            "GITHUB_ENTERPRISE_TOKEN", "GH_HOST"};
    // The variables must stay set until gh has run, so the guards are kept in a vector that lives
    // to the end of the test.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& name : names) {
        env.push_back(std::make_unique<ScopedEnv>(name.c_str(), "from-the-environment"));
    }
    EXPECT_EQ(store_token_in_gh(settings, own_gh(), data, "gho_x", options), Result<void>());
    EXPECT_EQ(read_text(gh_token_file(own_config(), settings.github_host)), "gho_x");
    // The environment is the one gh itself saw, so this checks what was passed on and not what the
    // test process holds.
    const std::string seen = control.store_environment();
    for (const auto& name : names) {
        EXPECT_EQ(seen.find(name + "="), std::string::npos) << name << " reached gh";
    }
}

TEST_F(BrowserSignInTest, GhThatExitsWithoutReadingDoesNotEndTheApplication) {
    // A gh that is gone before the token is written: the write meets a closed pipe.
    fs::create_directories(own_gh().parent_path());
    // The script closes its standard input and exits with 0. The temporary stream is closed at the
    // end of this statement, so the script is complete on disk before it is started.
    std::ofstream(own_gh()) << "#!/bin/sh\nexec 0<&-\nexit 0\n";
    fs::permissions(own_gh(), fs::perms(0755), fs::perm_options::replace);
    // One MiB is far more than the 64 KiB a Linux pipe holds by default, so the write cannot
    // finish in the buffer and has to meet the closed end. The SIGPIPE this raises would end the
    // whole test process if it were left at its default action.
    std::string big_token(1 << 20, 't');
    auto result = store_token_in_gh(settings, own_gh(), data, big_token, options);
    // The exit status of 0 counts as success, although gh read nothing.
    EXPECT_TRUE(result);
}

}  // namespace
}  // namespace kelvo::test
