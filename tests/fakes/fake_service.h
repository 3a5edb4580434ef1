#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace kelvo::test {

// The publishing service on a FakeServer: setup, check, blob, publish and access under "/api",
// a content-addressed store, sites per repository id with their passwords, and the published
// sites themselves under "/site/NAME/".
//
// Bearer credentials: user tokens that the test accepts (a token set or a callback, since the
// service would ask GitHub) and identity tokens for a repository that this fake issued, either
// directly or through the GitHub Actions-style endpoint of identity_request_url().
class FakeService {
public:
    // Routes the service answers; used to force error answers.
    enum class Route { setup, check, blob, publish, access };

    // A canned answer that replaces the service's own.
    struct Answer {
        int status = 500;
        std::string body;  // sent as is; empty gives an answer without a body

        // {"code": code, "detail": detail}
        static Answer error(int status, const std::string& code, const std::string& detail = "");
    };

    struct SiteState {
        std::string name;
        std::optional<std::uint64_t> repo_id;  // set by setup, or by an identity token
        std::string owner;                     // login of the user who made it, if a user did
        std::optional<std::string> password;
        bool published = false;
        std::map<std::string, std::string> files;  // path -> sha of the live version
        int publish_count = 0;
    };

    // Installs the routes; start the server afterwards.
    explicit FakeService(FakeServer& server);
    // Stops the server: its routes point into this object.
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // --- credentials ---
    // A user token the service accepts, belonging to `login`.
    void accept_user_token(const std::string& token, const std::string& login = "octocat");
    // Asked for tokens not in the set: the login, or nothing to refuse. Runs on a server thread.
    void set_user_token_check(
        std::function<std::optional<std::string>(const std::string& token)> check);
    // Whether a user may register a site for a repository; by default every user may.
    void set_repo_access(
        std::function<bool(const std::string& login, std::uint64_t repo_id)> check);
    // A token that proves the caller runs in that repository, for `audience`. The service only
    // accepts those for "kelvopost".
    std::string issue_identity_token(std::uint64_t repo_id,
                                     const std::string& audience = "kelvopost");
    // What an identity token issued elsewhere (by a fake GitHub's Actions) says of its caller.
    struct IdentityClaim {
        std::uint64_t repo_id = 0;
        std::string audience;
    };
    // Asked for tokens that are neither user tokens nor issued here: the claim, or nothing to
    // refuse. Only claims for "kelvopost" are accepted. Runs on a server thread.
    void trust_identities(
        std::function<std::optional<IdentityClaim>(const std::string& token)> verify);
    // Like ACTIONS_ID_TOKEN_REQUEST_URL: GET it with "&audience=..." appended and the header
    // "Authorization: Bearer <identity_request_token()>" to get {"value": token}.
    std::string identity_request_url(std::uint64_t repo_id) const;
    std::string identity_request_token() const { return "actions-request-token"; }

    // --- behaviour switches ---
    // The next `times` requests to `route` (every one when times < 0) get `answer`.
    void force(Route route, Answer answer, int times = 1);
    void clear_forced();
    // Every /api request answers 403 "switched-off".
    void set_switched_off(bool off);
    // Sites a user or repository may own; one more setup or publish gives "too-many-sites".
    void set_max_sites(std::size_t count);
    // Largest blob and largest site total; beyond gives 413 "too-big".
    void set_max_blob_size(std::uint64_t bytes);
    void set_max_site_size(std::uint64_t bytes);
    // Names refused with 409 "bad-name" "reserved".
    void reserve_name(const std::string& name);
    // A site that already exists, owned by someone else (another repository).
    void add_foreign_site(const std::string& name, std::uint64_t repo_id = 999999);

    // --- inspection ---
    std::optional<SiteState> site(const std::string& name) const;
    std::vector<SiteState> sites() const;
    bool has_blob(const std::string& sha) const;
    std::optional<std::string> blob(const std::string& sha) const;
    std::size_t blob_count() const;
    // Accepted PUTs per digest.
    std::map<std::string, int> blob_puts() const;
    // A site's public address.
    std::string site_url(const std::string& name) const;

private:
    struct Caller {
        std::string login;                     // user tokens
        std::optional<std::uint64_t> repo_id;  // identity tokens
    };
    struct Forced {
        Answer answer;
        int times;
    };

    void install_routes();
    std::optional<Caller> authenticate(const httplib::Request& request);
    bool answer_forced(Route route, httplib::Response& response);
    static void send_error(httplib::Response& response, int status, const std::string& code,
                           const std::string& detail);
    bool owns(const Caller& caller, const SiteState& site) const;
    // The refusals that check and publish share; answers and gives true when one applies.
    // The caller holds the lock.
    bool refuse_site(const Caller& caller, const std::string& name,
                     std::map<std::string, SiteState>::iterator existing,
                     httplib::Response& response);
    std::size_t sites_of(const Caller& caller) const;

    void handle_setup(const httplib::Request& request, httplib::Response& response);
    void handle_check(const httplib::Request& request, httplib::Response& response);
    void handle_blob(const httplib::Request& request, httplib::Response& response);
    void handle_publish(const httplib::Request& request, httplib::Response& response);
    void handle_access(const httplib::Request& request, httplib::Response& response);
    void handle_identity(const httplib::Request& request, httplib::Response& response);
    void handle_site_file(const httplib::Request& request, httplib::Response& response);

    FakeServer& m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_users;  // token -> login
    std::function<std::optional<std::string>(const std::string&)> m_user_check;
    std::function<bool(const std::string&, std::uint64_t)> m_repo_access;
    struct Identity {
        std::uint64_t repo_id;
        std::string audience;
    };
    std::map<std::string, Identity> m_identities;
    std::function<std::optional<IdentityClaim>(const std::string&)> m_identity_check;
    std::uint64_t m_next_identity = 1;
    std::map<Route, Forced> m_forced;
    bool m_switched_off = false;
    std::size_t m_max_sites = 1000;
    std::uint64_t m_max_blob = 100ull << 20;
    std::uint64_t m_max_site = 1ull << 30;
    std::set<std::string> m_reserved{"www", "api", "admin"};
    std::map<std::string, SiteState> m_sites;
    std::map<std::string, std::string> m_blobs;  // sha -> bytes
    std::map<std::string, int> m_blob_puts;
};

}  // namespace kelvo::test
