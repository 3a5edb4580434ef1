#include "github/browser_sign_in.h"

#include <gtest/gtest.h>

#include <future>

#include "fakes/recording_app.h"
#include "github/callback_server.h"
#include "github/sign_in.h"
#include "github_fixture.h"
#include "loopback_client.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

const std::string client_id = "Iv1.0123456789abcdef";
const std::string client_secret = "0123456789abcdef0123456789abcdef01234567";

class BrowserSignInTest : public GitHubFixture {
protected:
    BrowserSignInTest() {
        settings.oauth_client_id = "  " + client_id + "\n";
        settings.oauth_client_secret = client_secret;
        github.set_oauth_app(client_id, client_secret);
        serve_gh_release();
    }

    // What the browser was sent to, once the sign-in has opened it.
    struct Authorize {
        std::string url;
        std::string query;
        std::string redirect;
        std::uint16_t port = 0;
        std::string state;
        std::string challenge;
    };

    Authorize wait_for_authorize() {
        Authorize authorize;
        if (!eventually([&] { return !app.opened_urls().empty(); })) {
            ADD_FAILURE() << "the browser was never opened";
            return authorize;
        }
        authorize.url = app.opened_urls().front();
        authorize.query = authorize.url.substr(authorize.url.find('?') + 1);
        authorize.redirect = query_param(authorize.query, "redirect_uri").value_or("");
        authorize.state = query_param(authorize.query, "state").value_or("");
        authorize.challenge = query_param(authorize.query, "code_challenge").value_or("");
        constexpr std::string_view prefix = "http://127.0.0.1:";
        if (authorize.redirect.starts_with(prefix)) {
            authorize.port = static_cast<std::uint16_t>(std::stoi(authorize.redirect.substr(prefix.size())));
        }
        return authorize;
    }

    std::string callback(const Authorize& authorize, const std::string& rest) {
        return get_request("/callback?state=" + authorize.state + rest);
    }

    // Files of ours (everything but gh's own configuration) that hold `text`.
    std::vector<fs::path> files_holding(const std::string& text) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (!entry.is_regular_file() || entry.path().string().starts_with(own_config().string()) ||
                entry.path().string().starts_with(control.folder().string())) {
                continue;
            }
            if (read_text(entry.path()).find(text) != std::string::npos) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    RecordingApp app;
};

TEST_F(BrowserSignInTest, EndToEndThroughTheLoopbackServer) {
    github.add_token("gho_browser", {.login = "octo", .scopes = "repo, read:org, workflow"});
    auto result = std::async(std::launch::async,
                             [this] { return github_sign_in_body(app, settings, data, options); });

    Authorize authorize = wait_for_authorize();
    EXPECT_TRUE(app.on_top()) << "the window stays on top while the user is in the browser";
    ASSERT_TRUE(authorize.url.starts_with(settings.github_web + "/login/oauth/authorize?client_id=" +
                                          client_id + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << authorize.url;
    EXPECT_NE(authorize.url.find("%2Fcallback&scope=repo%20read%3Aorg%20workflow&state="), std::string::npos);
    EXPECT_TRUE(authorize.url.ends_with("&code_challenge_method=S256"));
    EXPECT_EQ(authorize.redirect, "http://127.0.0.1:" + std::to_string(authorize.port) + "/callback");
    EXPECT_EQ(authorize.state.size(), 22u);
    EXPECT_EQ(authorize.challenge.size(), 43u);
    github.grant_code("the-code", authorize.challenge, authorize.redirect, "gho_browser");

    auto icon = raw_exchange(authorize.port, get_request("/favicon.ico"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(status_of(*icon), "404 Not Found");
    EXPECT_NE(icon->find("Content-Length: 0\r\n"), std::string::npos);

    auto wrong = raw_exchange(authorize.port, get_request("/callback?state=AAAAAAAAAAAAAAAAAAAAAA&code=the-code"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(status_of(*wrong), "400 Bad Request");

    auto right = raw_exchange(authorize.port, callback(authorize, "&code=the-code"));
    ASSERT_TRUE(right);
    EXPECT_EQ(status_of(*right), "200 OK");
    EXPECT_EQ(body_of(*right), callback_page(true));

    auto login = result.get();
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, "octo");
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));

    // The token request carried the verifier of the challenge (the fake checks it) and the same
    // redirect address as the authorize address.
    std::optional<RecordedRequest> exchange;
    for (const auto& request : server.requests()) {
        if (request.path.starts_with("/login/oauth/access_token")) {
            exchange = request;
        }
    }
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->headers.find("Accept")->second, "application/json");
    EXPECT_EQ(exchange->headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    EXPECT_TRUE(exchange->body.starts_with("client_id=" + client_id + "&client_secret=" + client_secret +
                                           "&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                           std::to_string(authorize.port) + "%2Fcallback&code_verifier="))
        << exchange->body;

    // The token reached gh on its standard input, as it was, and nowhere else.
    EXPECT_EQ(read_text(gh_token_file(own_config(), settings.github_host)), "gho_browser");
    bool stored = false;
    for (const auto& call : control.calls()) {
        EXPECT_EQ(call.find("gho_browser"), std::string::npos) << call;
        stored |= call == own_gh().string() + " config=" + own_config().string() +
                              " auth login --hostname github.com --git-protocol https --with-token";
    }
    EXPECT_TRUE(stored);
    EXPECT_FALSE(control.store_environment().empty());
    EXPECT_EQ(control.store_environment().find("gho_browser"), std::string::npos);
    EXPECT_TRUE(files_holding("gho_browser").empty());

    // The listener is gone once the sign-in has answered.
    EXPECT_EQ(raw_exchange(authorize.port, get_request("/favicon.ico")), std::nullopt);
}

TEST_F(BrowserSignInTest, DeniedInTheBrowser) {
    auto result = std::async(std::launch::async, [this] {
        return oauth_loopback_sign_in(app, settings, data, client_id, client_secret, options);
    });
    Authorize authorize = wait_for_authorize();
    auto answer = raw_exchange(authorize.port, callback(authorize, "&error=access_denied"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(body_of(*answer), callback_page(false));
    EXPECT_EQ(result.get(), Result<std::string>(fail("github-sign-in-failed", "access_denied")));
    EXPECT_FALSE(fs::exists(own_gh())) << "nothing is installed for a denied sign-in";
}

TEST_F(BrowserSignInTest, TokenWithoutTheRepoScopeIsRejectedAfterTheStore) {
    github.add_token("gho_narrow", {.login = "octo", .scopes = "read:org"});
    auto result = std::async(std::launch::async, [this] {
        return oauth_loopback_sign_in(app, settings, data, client_id, client_secret, options);
    });
    Authorize authorize = wait_for_authorize();
    github.grant_code("c", authorize.challenge, authorize.redirect, "gho_narrow");
    (void)raw_exchange(authorize.port, callback(authorize, "&code=c"));
    EXPECT_EQ(result.get(),
              Result<std::string>(fail("github-signed-out", "token without the repo scope")));
    EXPECT_EQ(read_text(gh_token_file(own_config(), settings.github_host)), "gho_narrow");
}

TEST_F(BrowserSignInTest, BrowserThatCannotBeOpened) {
    class NoBrowser : public RecordingApp {
    public:
        Result<void> open_url(const std::string&) override { return fail("open-failed", "no browser here"); }
    } no_browser;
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
    const TokenAnswerCase cases[] = {
        {"token", 200, "application/json", R"({"access_token":"gho_x","token_type":"bearer"})", "gho_x"},
        {"OAuth error with an error status", 401, "application/json",
         R"({"error":"bad_verification_code","error_description":"The code passed is incorrect."})",
         fail("github-sign-in-failed", "no token: \"bad_verification_code\"")},
        {"HTML", 200, "text/html", "<html><body>Sign in</body></html>",
         fail("github-sign-in-failed", "GitHub's answer wasn't JSON")},
        {"empty body", 502, "text/plain", "", fail("github-sign-in-failed", "GitHub's answer wasn't JSON")},
        {"empty token", 200, "application/json", R"({"access_token":""})",
         fail("github-sign-in-failed", "no token: null")},
        {"token not text, structured error", 200, "application/json", R"({"access_token":7,"error":{"a":[1]}})",
         fail("github-sign-in-failed", "no token: {\"a\":[1]}")},
        {"array", 200, "application/json", "[1,2]", fail("github-sign-in-failed", "no token: null")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        github.set_token_answer(c.status, c.content_type, c.body);
        EXPECT_EQ(exchange_code(settings, client_id, client_secret, "code", "http://127.0.0.1:1/callback", "v"),
                  c.result);
    }
}

TEST_F(BrowserSignInTest, WrongVerifierGetsNoToken) {
    const std::string verifier(43, 'v');
    github.grant_code("code", "not-the-challenge", "http://127.0.0.1:1/callback", "gho_x");
    EXPECT_EQ(exchange_code(settings, client_id, client_secret, "code", "http://127.0.0.1:1/callback", verifier),
              Result<std::string>(fail("github-sign-in-failed", "no token: \"bad_verification_code\"")));
}

TEST_F(BrowserSignInTest, UnreachableTokenEndpointIsANetworkFailure) {
    server.stop();
    auto result = exchange_code(settings, client_id, client_secret, "code", "http://127.0.0.1:1/callback", "v");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "network");
}

TEST_F(BrowserSignInTest, GhThatDoesNotKeepTheToken) {
    install_own_gh();
    control.set_store(FakeGhControl::Store::fail);
    EXPECT_EQ(store_token_in_gh(settings, own_gh(), data, "gho_x", options),
              Result<void>(fail("github-sign-in-failed", "gh didn't keep the token")));

    control.set_store(FakeGhControl::Store::hang);
    options.store_token_wait = std::chrono::milliseconds(500);
    EXPECT_EQ(store_token_in_gh(settings, own_gh(), data, "gho_x", options),
              Result<void>(fail("github-sign-in-failed", "gh didn't keep the token")));

    auto missing = store_token_in_gh(settings, root() / "no/gh", data, "gho_x", options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "github-sign-in-failed");
}

TEST_F(BrowserSignInTest, GhThatExitsWithoutReadingDoesNotEndTheApplication) {
    // A gh that is gone before the token is written: the write meets a closed pipe.
    fs::create_directories(own_gh().parent_path());
    std::ofstream(own_gh()) << "#!/bin/sh\nexec 0<&-\nexit 0\n";
    fs::permissions(own_gh(), fs::perms(0755), fs::perm_options::replace);
    std::string big_token(1 << 20, 't');
    auto result = store_token_in_gh(settings, own_gh(), data, big_token, options);
    EXPECT_TRUE(result);
}

}  // namespace
}  // namespace kelvo::test
