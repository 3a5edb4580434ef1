/*
 * Plays the browser's part in a whole OAuth sign-in while the sign-in itself waits on another
 * thread. The test reads the authorize address the sign-in opens, registers a code for its
 * challenge, then sends requests to the loopback listener: an unrelated path, a wrong state and at
 * last the right callback. Afterwards it checks the token request, how the token reached gh, and
 * that the listener is closed.
 */
#include <gtest/gtest.h>

#include <future>

#include "account/sign_in.h"
#include "github/browser_fixture.h"
#include "github/callback_server.h"

namespace kelvo::test {
namespace {

using namespace browser;

TEST_F(BrowserSignInTest, EndToEndThroughTheLoopbackServer) {
    github.add_token("gho_browser", {.login = "octo", .scopes = "repo, read:org, workflow"});
    // The body returns only after the callback has come in, so it needs its own thread; on this
    // one it would wait for requests the test could never send.
    auto result = std::async(std::launch::async,
                             [this] { return github_sign_in_body(app, settings, data, options); });

    Authorize authorize = wait_for_authorize();
    EXPECT_TRUE(app.on_top()) << "the window stays on top while the user is in the browser";
    ASSERT_TRUE(authorize.url.starts_with(settings.github_web +
                                          "/login/oauth/authorize?client_id=" + client_id +
                                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << authorize.url;
    EXPECT_NE(authorize.url.find("%2Fcallback&scope=repo%20read%3Aorg%20workflow&state="),
              std::string::npos);
    EXPECT_TRUE(authorize.url.ends_with("&code_challenge_method=S256"));
    EXPECT_EQ(authorize.redirect,
              "http://127.0.0.1:" + std::to_string(authorize.port) + "/callback");
    EXPECT_EQ(authorize.state.size(), 22u);
    // A SHA-256 digest has 256 bits, and unpadded base64url carries 6 in each character: 256 / 6
    // rounded up is 43.
    EXPECT_EQ(authorize.challenge.size(), 43u);
    // The challenge and the redirect address, with its port, are made anew for this sign-in, so
    // the code can be granted only after the authorize address has been read.
    github.grant_code("the-code", authorize.challenge, authorize.redirect, "gho_browser");

    auto icon = raw_exchange(authorize.port, get_request("/favicon.ico"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(status_of(*icon), "404 Not Found");
    EXPECT_NE(icon->find("Content-Length: 0\r\n"), std::string::npos);

    // The code is the right one and the state alone is wrong. The refusal must not end the
    // sign-in, since the true callback is sent to the same listener next.
    auto wrong = raw_exchange(authorize.port,
                              get_request("/callback?state=AAAAAAAAAAAAAAAAAAAAAA&code=the-code"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(status_of(*wrong), "400 Bad Request");

    auto right = raw_exchange(authorize.port, callback(authorize, "&code=the-code"));
    ASSERT_TRUE(right);
    EXPECT_EQ(status_of(*right), "200 OK");
    EXPECT_EQ(body_of(*right), callback_page(true));

    // Waits for the sign-in's thread, so the records of the app, the server and gh are complete
    // when they are read below.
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
    EXPECT_TRUE(
        exchange->body.starts_with("client_id=" + client_id + "&client_secret=" + client_secret +
                                   "&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                   std::to_string(authorize.port) + "%2Fcallback&code_verifier="))
        << exchange->body;

    // The token reached gh on its standard input, as it was, and nowhere else.
    EXPECT_EQ(read_text(gh_token_file(own_config(), settings.github_host)), "gho_browser");
    bool stored = false;
    for (const auto& call : control.calls()) {
        // The token must appear in no recorded command line, whichever call it is, while a single
        // matching login call is enough to set the flag.
        EXPECT_EQ(call.find("gho_browser"), std::string::npos) << call;
        stored |= call == own_gh().string() + " config=" + own_config().string() +
                              " auth login --hostname github.com --git-protocol https --with-token";
    }
    EXPECT_TRUE(stored);
    // Checked first, because a search in an environment that was never recorded would find no
    // token either and prove nothing.
    EXPECT_FALSE(control.store_environment().empty());
    EXPECT_EQ(control.store_environment().find("gho_browser"), std::string::npos);
    EXPECT_TRUE(files_holding("gho_browser").empty());

    // The listener is gone once the sign-in has answered.
    EXPECT_EQ(raw_exchange(authorize.port, get_request("/favicon.ico")), std::nullopt);
}

}  // namespace
}  // namespace kelvo::test
