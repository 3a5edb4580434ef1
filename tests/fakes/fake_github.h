#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.h"
#include "support/settings.h"

namespace kelvo::test {

// One GitHub user as a token shows it.
struct FakeAccount {
    std::optional<std::string> login;                      // none: "/user" answers without "login"
    std::optional<std::string> scopes = "repo, workflow";  // "x-oauth-scopes"; none: no header
};

// GitHub as the application meets it, on a FakeServer. Routes come in packs that install onto
// one server before it starts; every pack shares the token registry, so a request's bearer
// token can be checked by any route (`account_for`).
class FakeGitHub {
public:
    FakeGitHub();

    // Settings whose API and web addresses point at the server; the rest is the built-in's.
    static Settings settings_for(const FakeServer& server);

    // Every pack below.
    void install(FakeServer& server);
    // GET /user.
    void install_accounts(FakeServer& server);
    // POST /login/oauth/access_token.
    void install_oauth(FakeServer& server);
    // GET of every file added with add_download (release assets).
    void install_downloads(FakeServer& server);

    // Token registry.
    void add_token(const std::string& token, FakeAccount account);
    void revoke_token(const std::string& token);
    // The account of the request's "Authorization: Bearer" token; none for a missing, unknown
    // or revoked one.
    std::optional<FakeAccount> account_for(const httplib::Request& request) const;

    // OAuth app: the credentials the token endpoint accepts.
    void set_oauth_app(std::string client_id, std::string client_secret);
    // A code GitHub's authorize page handed out for this PKCE challenge and redirect address;
    // exchanging it once, with the matching verifier, gives `token`.
    void grant_code(std::string code, std::string challenge, std::string redirect,
                    std::string token);
    // Replaces every answer of the token endpoint.
    void set_token_answer(int status, std::string content_type, std::string body);

    // Release assets: `bytes` served at `path`.
    void add_download(std::string path, std::string bytes);
    // Builds the fake gh release for `settings`, serves it at its download address and answers
    // its SHA-256 for the settings.
    std::string serve_gh_release(const Settings& settings, const std::filesystem::path& scratch);
    int download_count(const std::string& path) const;
    // Holds every download back until `count` of them have arrived, or `limit` has passed since
    // each came: installs that would overlap then overlap for sure.
    void gather_downloads(int count, std::chrono::milliseconds limit);

private:
    struct Grant {
        std::string challenge;
        std::string redirect;
        std::string token;
    };
    struct Answer {
        int status;
        std::string content_type;
        std::string body;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, FakeAccount> tokens;
        std::string client_id;
        std::string client_secret;
        std::map<std::string, Grant> grants;
        std::optional<Answer> token_answer;
        std::map<std::string, std::string> downloads;
        std::map<std::string, int> download_counts;
        int gather_count = 0;
        std::chrono::milliseconds gather_limit{0};
        int arrived_downloads = 0;
        std::condition_variable download_arrived;
    };
    static std::optional<FakeAccount> lookup(const State& state, const httplib::Request& request);

    std::shared_ptr<State> m_state;
};

}  // namespace kelvo::test
