/*
 * Plays GitHub's user lookup, OAuth code exchange and release downloads on a local test server.
 * The setters fill one State with tokens, grants, files and preset answers, and the route handlers
 * read it when a request comes in, so a test can change answers after the routes are installed.
 * One mutex in the State orders test and server threads. The token endpoint does not register the
 * token it hands out: "/user" accepts it once add_token has been called for it.
 */
#include "fakes/fake_github.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_gh.h"
#include "support/text.h"

namespace kelvo::test {
namespace {

// Computes the PKCE S256 challenge of a verifier, the form grant_code must be given. The 32 digest
// bytes make 44 Base64 characters ending in one '='; without it, and with '-' and '_' for '+' and
// '/', 43 remain.
std::string base64url_sha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string encoded =
        base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    while (!encoded.empty() && encoded.back() == '=') {
        encoded.pop_back();
    }
    for (char& c : encoded) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return encoded;
}

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

// Each route handler copies this pointer, so the State stays alive while the server keeps its
// routes, even after the fake is gone.
FakeGitHub::FakeGitHub() : m_state(std::make_shared<State>()) {}

Settings FakeGitHub::settings_for(const FakeServer& server) {
    Settings settings = Settings::built_in();
    settings.github_api = server.url();
    settings.github_web = server.url();
    settings.github_host = "github.com";
    settings.oauth_client_id.clear();
    settings.oauth_client_secret.clear();
    return settings;
}

void FakeGitHub::install(FakeServer& server) {
    install_accounts(server);
    install_oauth(server);
    install_downloads(server);
}

void FakeGitHub::install_accounts(FakeServer& server) {
    server.routes().Get(
        "/user", [state = m_state](const httplib::Request& request, httplib::Response& response) {
            // lookup returns a copy and has released the mutex again, so the answer is built
            // without it.
            auto account = lookup(*state, request);
            if (!account) {
                answer_json(response, 401,
                            {{"message", "Bad credentials"},
                             {"documentation_url", "https://docs.github.com/rest"}});
                return;
            }
            if (account->scopes) {
                response.set_header("X-OAuth-Scopes", *account->scopes);
            }
            nlohmann::json user = {{"id", 1}, {"type", "User"}};
            if (account->login) {
                user["login"] = *account->login;
            }
            answer_json(response, 200, user);
        });
}

void FakeGitHub::install_oauth(FakeServer& server) {
    server.routes().Post(
        "/login/oauth/access_token",
        [state = m_state](const httplib::Request& request, httplib::Response& response) {
            // Held for the whole exchange, so two requests with one code cannot both find the
            // grant. The mutex is not recursive: calling lookup in here would deadlock.
            std::lock_guard lock(state->mutex);
            // A preset answer comes before every check and uses up no grant.
            if (state->token_answer) {
                response.status = state->token_answer->status;
                response.set_content(state->token_answer->body, state->token_answer->content_type);
                return;
            }
            httplib::Params form;
            httplib::detail::parse_query_text(request.body, form);
            auto field = [&form](const std::string& key) {
                auto found = form.find(key);
                return found == form.end() ? std::string() : found->second;
            };
            // GitHub reports OAuth errors with status 200 and an "error" member.
            auto refuse = [&response](const char* error) {
                answer_json(response, 200, {{"error", error}, {"error_description", error}});
            };
            // The empty check matters until set_oauth_app is called: a form without credentials
            // gives two empty strings, which would equal the unset pair.
            if (field("client_id") != state->client_id ||
                field("client_secret") != state->client_secret || state->client_id.empty()) {
                refuse("incorrect_client_credentials");
                return;
            }
            // A refused exchange, here or at the verifier check, leaves the grant in place for
            // another try.
            auto grant = state->grants.find(field("code"));
            if (grant == state->grants.end() || grant->second.redirect != field("redirect_uri")) {
                refuse("bad_verification_code");
                return;
            }
            if (base64url_sha256(field("code_verifier")) != grant->second.challenge) {
                refuse("bad_verification_code");
                return;
            }
            std::string token = grant->second.token;
            // The token is copied out first because erase destroys the grant that holds it.
            state->grants.erase(grant);
            answer_json(response, 200,
                        {{"access_token", token},
                         {"token_type", "bearer"},
                         {"scope", "repo,read:org,workflow"}});
        });
}

void FakeGitHub::install_downloads(FakeServer& server) {
    server.routes().Get(
        "/cli/.*", [state = m_state](const httplib::Request& request, httplib::Response& response) {
            // wait_for releases this lock while it waits; otherwise the next download could not
            // come in and be counted.
            std::unique_lock lock(state->mutex);
            // Counted before the path is looked up, so a request that ends in 404 counts too. With
            // gather_count 2 the first request waits, the second brings the count to 2 and wakes
            // it, and a third passes at once. The initial gather_count of 0 holds nothing back.
            ++state->arrived_downloads;
            state->download_arrived.notify_all();
            state->download_arrived.wait_for(lock, state->gather_limit, [&] {
                return state->arrived_downloads >= state->gather_count;
            });
            auto found = state->downloads.find(request.path);
            if (found == state->downloads.end()) {
                response.status = 404;
                response.set_content("Not Found", "text/plain");
                return;
            }
            ++state->download_counts[request.path];
            response.set_content(found->second, "application/octet-stream");
        });
}

// The count is compared with all arrivals since the fake was made: after 3 downloads, making the
// next two wait for each other takes a count of 5.
void FakeGitHub::gather_downloads(int count, std::chrono::milliseconds limit) {
    std::lock_guard lock(m_state->mutex);
    m_state->gather_count = count;
    m_state->gather_limit = limit;
}

void FakeGitHub::add_token(const std::string& token, FakeAccount account) {
    std::lock_guard lock(m_state->mutex);
    m_state->tokens[token] = std::move(account);
}

void FakeGitHub::revoke_token(const std::string& token) {
    std::lock_guard lock(m_state->mutex);
    m_state->tokens.erase(token);
}

std::optional<FakeAccount> FakeGitHub::account_for(const httplib::Request& request) const {
    return lookup(*m_state, request);
}

// Static, so that handlers holding just the State can use it. The prefix must match exactly:
// "Bearer abc" looks up "abc", while "bearer abc" counts as no token.
std::optional<FakeAccount> FakeGitHub::lookup(const State& state, const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!header.starts_with(bearer)) {
        return std::nullopt;
    }
    std::lock_guard lock(state.mutex);
    auto found = state.tokens.find(header.substr(bearer.size()));
    if (found == state.tokens.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeGitHub::set_oauth_app(std::string client_id, std::string client_secret) {
    std::lock_guard lock(m_state->mutex);
    m_state->client_id = std::move(client_id);
    m_state->client_secret = std::move(client_secret);
}

void FakeGitHub::grant_code(std::string code, std::string challenge, std::string redirect,
                            std::string token) {
    std::lock_guard lock(m_state->mutex);
    m_state->grants[std::move(code)] =
        Grant{std::move(challenge), std::move(redirect), std::move(token)};
}

// Stays in force for the rest of the fake's life; a later call replaces it.
void FakeGitHub::set_token_answer(int status, std::string content_type, std::string body) {
    std::lock_guard lock(m_state->mutex);
    m_state->token_answer = Answer{status, std::move(content_type), std::move(body)};
}

// The path must start with "/cli/", the pattern of the download route, for a request to reach the
// file.
void FakeGitHub::add_download(std::string path, std::string bytes) {
    std::lock_guard lock(m_state->mutex);
    m_state->downloads[std::move(path)] = std::move(bytes);
}

std::string FakeGitHub::serve_gh_release(const Settings& settings,
                                         const std::filesystem::path& scratch) {
    std::string archive = fake_gh_release(settings.gh_folder_name(), scratch);
    // Hashed before the archive is moved away below.
    std::string digest = sha256_hex(archive);
    // Cutting off the length of github_web leaves the request path, so the download address must
    // begin with github_web.
    add_download(settings.gh_download_url().substr(settings.github_web.size()), std::move(archive));
    return digest;
}

// Counts served files: a 404 adds nothing, and a path nobody asked for gives 0.
int FakeGitHub::download_count(const std::string& path) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->download_counts.find(path);
    return found == m_state->download_counts.end() ? 0 : found->second;
}

}  // namespace kelvo::test
