/*
 * Plays the browser's part in sign-in tests and gives the settings and the fake GitHub the same
 * OAuth client. A test runs the sign-in on another thread, and the recording app carries the URL
 * it opened across to the test's thread. There wait_for_authorize takes the URL apart, and
 * callback turns its state into the request the browser would send back to the loopback port.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/recording_app.h"
#include "github/callback_server.h"
#include "github/github_fixture.h"
#include "github/loopback_client.h"

namespace kelvo::test::browser {

namespace fs = std::filesystem;

inline const std::string client_id = "Iv1.0123456789abcdef";
inline const std::string client_secret = "0123456789abcdef0123456789abcdef01234567";

class BrowserSignInTest : public GitHubFixture {
protected:
    BrowserSignInTest() {
        // The settings hold the ID with blanks and a newline around it, while the fake GitHub
        // knows it bare, so code that reads it from the settings must trim it first.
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

    // On a timeout this records a failure and returns empty fields with port 0; it does not stop
    // the calling test.
    Authorize wait_for_authorize() {
        Authorize authorize;
        if (!eventually([&] { return !app.opened_urls().empty(); })) {
            ADD_FAILURE() << "the browser was never opened";
            return authorize;
        }
        authorize.url = app.opened_urls().front();
        // Without a "?" find gives npos, and npos + 1 wraps to 0, so the whole URL is then taken
        // as the query.
        authorize.query = authorize.url.substr(authorize.url.find('?') + 1);
        authorize.redirect = query_param(authorize.query, "redirect_uri").value_or("");
        authorize.state = query_param(authorize.query, "state").value_or("");
        authorize.challenge = query_param(authorize.query, "code_challenge").value_or("");
        constexpr std::string_view prefix = "http://127.0.0.1:";
        if (authorize.redirect.starts_with(prefix)) {
            // stoi stops at the first character that is not a digit: "43210/callback" gives 43210.
            authorize.port =
                static_cast<std::uint16_t>(std::stoi(authorize.redirect.substr(prefix.size())));
        }
        return authorize;
    }

    // The caller's rest brings its own "&", as in "&code=c".
    std::string callback(const Authorize& authorize, const std::string& rest) {
        return get_request("/callback?state=" + authorize.state + rest);
    }

    // Files of ours (everything but gh's own configuration) that hold `text`.
    std::vector<fs::path> files_holding(const std::string& text) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (!entry.is_regular_file() ||
                entry.path().string().starts_with(own_config().string()) ||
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

}  // namespace kelvo::test::browser
