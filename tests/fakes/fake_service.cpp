/*
 * Plays the publishing service in memory, behind the same HTTP interface a client would use. A
 * client sends a manifest to check and learns which contents are missing, uploads those under
 * their SHA-256 digest, then publishes the manifest, which ties paths to stored contents and makes
 * the site readable. An API request first meets any forced answer, then the credential check, then
 * validation, and only then changes state. Sites, contents, tokens and limits are shared between
 * the server's threads and the test, so they are reached under m_mutex.
 */
#include "fakes/fake_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace kelvo::test {

namespace {

using nlohmann::json;

// Gives 64 lower-case hex digits for the 32 bytes of a SHA-256, which is the form is_digest
// accepts.
std::string hash_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The width keeps the leading zero: byte 10 becomes "0a", not "a", without which digests
        // would differ in length.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Upper-case digits are refused, so each content has exactly one key among the blobs.
bool is_digest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Lower-case letters, digits and inner dashes, 3 to 40 characters.
bool is_valid_name(const std::string& name) {
    // The length is tested first because front() and back() must not be called on an empty string.
    // "a-b" passes, while "-ab" and "ab" don't.
    if (name.size() < 3 || name.size() > 40 || name.front() == '-' || name.back() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Contents are listed once per sha but counted once per path: two paths with the same 100-byte
// content give one entry in sizes and a total of 200. The site limit is therefore measured on the
// site as served, not on what is stored.
struct ParsedManifest {
    std::map<std::string, std::string> files;    // path -> sha
    std::map<std::string, std::uint64_t> sizes;  // sha -> size
    std::uint64_t total = 0;
};

// One bad entry refuses the whole manifest, so callers never work with a partial list. An empty
// "files" object is accepted here; publishing refuses it later because it has no index.html.
std::optional<ParsedManifest> parse_manifest(const json& body) {
    if (!body.is_object() || !body.contains("files") || !body["files"].is_object()) {
        return std::nullopt;
    }
    ParsedManifest manifest;
    for (const auto& [path, entry] : body["files"].items()) {
        // is_number_unsigned() turns away -1 and 1.5 as well as text, so the conversion to an
        // unsigned integer below loses nothing.
        if (!entry.is_object() || !entry.contains("sha") || !entry["sha"].is_string() ||
            !entry.contains("size") || !entry["size"].is_number_unsigned()) {
            return std::nullopt;
        }
        const auto sha = entry["sha"].get<std::string>();
        // Paths are relative to the top of the site, as handle_site_file looks them up, so a
        // leading slash could never match a request.
        if (!is_digest(sha) || path.empty() || path.front() == '/') {
            return std::nullopt;
        }
        const auto size = entry["size"].get<std::uint64_t>();
        manifest.files[path] = sha;
        manifest.sizes[sha] = size;
        manifest.total += size;
    }
    return manifest;
}

// Empty only when the text isn't JSON at all. A bare number or a list is returned, so callers
// still have to ask is_object().
std::optional<json> parse_body(const httplib::Request& request) {
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        return std::nullopt;
    }
    return body;
}

}  // namespace

// Builds the same body as send_error, so an answer a test forces reads like one of the service's
// own.
FakeService::Answer FakeService::Answer::error(int status, const std::string& code,
                                               const std::string& detail) {
    return Answer{status, json{{"code", code}, {"detail", detail}}.dump()};
}

// Registers the routes straight away, so it has to be constructed before the server starts.
FakeService::FakeService(FakeServer& server) : m_server(server) {
    install_routes();
}

FakeService::~FakeService() {
    // The routes hold a pointer to this object. stop() waits for the server's thread, so no
    // handler can run while the members are being destroyed. The server must outlive this object,
    // and stopping it again later does no harm.
    m_server.stop();
}

// Registering a token again replaces its login.
void FakeService::accept_user_token(const std::string& token, const std::string& login) {
    std::lock_guard lock(m_mutex);
    m_users[token] = login;
}

// Asked only for tokens that are in neither of the lists kept here and that the identity check, if
// set, doesn't recognise.
void FakeService::set_user_token_check(
    std::function<std::optional<std::string>(const std::string& token)> check) {
    std::lock_guard lock(m_mutex);
    m_user_check = std::move(check);
}

// Used when a user sets up a site. Until a check is set, a user may name any repository; identity
// tokens never reach it, since they carry their own repository.
void FakeService::set_repo_access(std::function<bool(const std::string&, std::uint64_t)> check) {
    std::lock_guard lock(m_mutex);
    m_repo_access = std::move(check);
}

std::string FakeService::issue_identity_token(std::uint64_t repo_id, const std::string& audience) {
    std::lock_guard lock(m_mutex);
    // The counter makes each token different even for the same repository and audience. A token
    // isn't used up by a request and stays valid for this object's lifetime.
    std::string token = "fake-oidc-" + std::to_string(m_next_identity++) + "-" +
                        hash_hex(std::to_string(repo_id) + audience).substr(0, 16);
    m_identities[token] = Identity{repo_id, audience};
    return token;
}

// Lets tokens made elsewhere stand for a repository. It is asked after the tokens issued here, and
// before the user check.
void FakeService::trust_identities(
    std::function<std::optional<IdentityClaim>(const std::string& token)> verify) {
    std::lock_guard lock(m_mutex);
    m_identity_check = std::move(verify);
}

// Holds the real port only once the server has started. The URL already has a query, so a client
// adds its audience with "&audience=".
std::string FakeService::identity_request_url(std::uint64_t repo_id) const {
    return m_server.url() + "/_actions/id-token?repo=" + std::to_string(repo_id);
}

// A second call for the same route replaces the first. With a positive count the answer is used
// that many times; with zero or less it stays until clear_forced().
void FakeService::force(Route route, Answer answer, int times) {
    std::lock_guard lock(m_mutex);
    m_forced[route] = Forced{std::move(answer), times};
}

void FakeService::clear_forced() {
    std::lock_guard lock(m_mutex);
    m_forced.clear();
}

// Affects the guarded API routes only: identity tokens are still issued and published sites can
// still be read.
void FakeService::set_switched_off(bool off) {
    std::lock_guard lock(m_mutex);
    m_switched_off = off;
}

// Judged only when a new site is about to be made, so lowering it leaves existing sites usable.
void FakeService::set_max_sites(std::size_t count) {
    std::lock_guard lock(m_mutex);
    m_max_sites = count;
}

// The limit itself is allowed: with 100, a file of 100 bytes is stored and one of 101 is refused.
// The site limit works the same way.
void FakeService::set_max_blob_size(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_max_blob = bytes;
}

void FakeService::set_max_site_size(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_max_site = bytes;
}

void FakeService::reserve_name(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_reserved.insert(name);
}

// Belongs to a login of its own, so users with another login and other repositories find the name
// taken. A site already stored under the name is replaced.
void FakeService::add_foreign_site(const std::string& name, std::uint64_t repo_id) {
    std::lock_guard lock(m_mutex);
    SiteState site;
    site.name = name;
    site.repo_id = repo_id;
    site.owner = "someone-else";
    m_sites[name] = site;
}

// Returns a copy, so a test can look at it while requests go on changing the original.
std::optional<FakeService::SiteState> FakeService::site(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto found = m_sites.find(name);
    if (found == m_sites.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<FakeService::SiteState> FakeService::sites() const {
    std::lock_guard lock(m_mutex);
    std::vector<SiteState> all;
    for (const auto& [name, site] : m_sites) {
        all.push_back(site);
    }
    return all;
}

bool FakeService::has_blob(const std::string& sha) const {
    std::lock_guard lock(m_mutex);
    return m_blobs.contains(sha);
}

std::optional<std::string> FakeService::blob(const std::string& sha) const {
    std::lock_guard lock(m_mutex);
    auto found = m_blobs.find(sha);
    if (found == m_blobs.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t FakeService::blob_count() const {
    std::lock_guard lock(m_mutex);
    return m_blobs.size();
}

// Counts accepted uploads per digest, so a test can tell whether a client sent content that was
// already there.
std::map<std::string, int> FakeService::blob_puts() const {
    std::lock_guard lock(m_mutex);
    return m_blob_puts;
}

// The last slash is needed: the route for site files expects one after the name, and relative
// links in a page resolve inside the site because of it.
std::string FakeService::site_url(const std::string& name) const {
    return m_server.url() + "/site/" + name + "/";
}

void FakeService::send_error(httplib::Response& response, int status, const std::string& code,
                             const std::string& detail) {
    response.status = status;
    response.set_content(json{{"code", code}, {"detail", detail}}.dump(), "application/json");
}

// Works out who is calling: a user has a login and no repository, an identity token has a
// repository and an empty login. Tokens known here are tried first, then the identity check, then
// the user check. It takes m_mutex itself, so handlers call it before they lock.
std::optional<FakeService::Caller> FakeService::authenticate(const httplib::Request& request) {
    const auto header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const auto token = header.substr(prefix.size());
    // Copied under the lock and called after it is released, so a check that is slow or calls back
    // into this object doesn't hold up other requests or block itself.
    std::function<std::optional<std::string>(const std::string&)> check;
    std::function<std::optional<IdentityClaim>(const std::string&)> identity_check;
    {
        std::lock_guard lock(m_mutex);
        if (auto identity = m_identities.find(token); identity != m_identities.end()) {
            // A known identity token for another audience is refused at once and is not tried as a
            // user token.
            if (identity->second.audience != "kelvopost") {
                return std::nullopt;
            }
            return Caller{"", identity->second.repo_id};
        }
        if (auto user = m_users.find(token); user != m_users.end()) {
            return Caller{user->second, std::nullopt};
        }
        check = m_user_check;
        identity_check = m_identity_check;
    }
    if (identity_check) {
        if (auto claim = identity_check(token)) {
            // The same rule for tokens verified outside: a recognised token with the wrong
            // audience ends the search, while an unrecognised one goes on to the user check.
            if (claim->audience != "kelvopost") {
                return std::nullopt;
            }
            return Caller{"", claim->repo_id};
        }
    }
    if (check) {
        if (auto login = check(token)) {
            return Caller{*login, std::nullopt};
        }
    }
    return std::nullopt;
}

// True means the response is written and the real handler must not run. Being switched off beats a
// forced answer and doesn't use up its count.
bool FakeService::answer_forced(Route route, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    if (m_switched_off) {
        send_error(response, 403, "switched-off", "publishing is switched off");
        return true;
    }
    auto found = m_forced.find(route);
    if (found == m_forced.end()) {
        return false;
    }
    response.status = found->second.answer.status;
    // An empty body leaves the response without content or content type.
    if (!found->second.answer.body.empty()) {
        response.set_content(found->second.answer.body, "application/json");
    }
    // With times at 2, the first request leaves 1 and the second reaches 0 and removes the entry.
    // At 0 from the start the first half is false, so nothing is counted and the answer stays.
    if (found->second.times > 0 && --found->second.times == 0) {
        m_forced.erase(found);
    }
    return true;
}

// An identity token owns the site bound to its repository, whoever the owner is. A user owns by
// login, and a site without an owner belongs to no user.
bool FakeService::owns(const Caller& caller, const SiteState& site) const {
    if (caller.repo_id) {
        return site.repo_id == caller.repo_id;
    }
    return !site.owner.empty() && site.owner == caller.login;
}

// Expects m_mutex to be held, as it walks m_sites.
std::size_t FakeService::sites_of(const Caller& caller) const {
    return static_cast<std::size_t>(
        std::count_if(m_sites.begin(), m_sites.end(),
                      [&](const auto& entry) { return owns(caller, entry.second); }));
}

void FakeService::install_routes() {
    auto& routes = m_server.routes();
    // A forced answer comes before everything, the credential check included.
    auto guarded = [this](Route route, void (FakeService::*handler)(const httplib::Request&,
                                                                    httplib::Response&)) {
        // The route and the member pointer are copied into the handler, which outlives this
        // function.
        return
            [this, route, handler](const httplib::Request& request, httplib::Response& response) {
                if (answer_forced(route, response)) {
                    return;
                }
                (this->*handler)(request, response);
            };
    };
    routes.Post(R"(/api/sites/([^/]+)/setup)", guarded(Route::setup, &FakeService::handle_setup));
    routes.Post(R"(/api/sites/([^/]+)/check)", guarded(Route::check, &FakeService::handle_check));
    routes.Put(R"(/api/blobs/([^/]+))", guarded(Route::blob, &FakeService::handle_blob));
    routes.Post(R"(/api/sites/([^/]+)/publish)",
                guarded(Route::publish, &FakeService::handle_publish));
    routes.Post(R"(/api/sites/([^/]+)/access)",
                guarded(Route::access, &FakeService::handle_access));
    // Registered without guarded(), like the site files below, so forced answers and the switch
    // don't reach them.
    routes.Get("/_actions/id-token",
               [this](const httplib::Request& request, httplib::Response& response) {
                   handle_identity(request, response);
               });
    routes.Get(R"(/site/([^/]+)/(.*))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   handle_site_file(request, response);
               });
}

// Binds a name to a repository and sets its password. The credential, the body, the repository
// access and the name's form are judged before the lock is taken, and conflicts with other sites
// after it. Calling it again for the same repository is allowed and updates the password.
void FakeService::handle_setup(const httplib::Request& request, httplib::Response& response) {
    auto caller = authenticate(request);
    if (!caller) {
        return send_error(response, 401, "bad-token", "credential refused");
    }
    const std::string name = request.matches[1];
    auto body = parse_body(request);
    // The password key must be present even when no password is wanted, in which case it is null.
    if (!body || !body->is_object() || !body->contains("repoId") ||
        !(*body)["repoId"].is_number_unsigned() || !body->contains("password") ||
        !((*body)["password"].is_null() || (*body)["password"].is_string())) {
        return send_error(response, 400, "bad-request", "expected password and repoId");
    }
    const auto repo_id = (*body)["repoId"].get<std::uint64_t>();
    std::optional<std::string> password;
    if ((*body)["password"].is_string()) {
        password = (*body)["password"].get<std::string>();
    }
    // Copied out so that it runs without the lock, as in authenticate().
    std::function<bool(const std::string&, std::uint64_t)> access;
    {
        std::lock_guard lock(m_mutex);
        access = m_repo_access;
    }
    // An identity token may set up its own repository and no other. A user passes if no check is
    // set or if the check agrees.
    if (caller->repo_id ? *caller->repo_id != repo_id
                        : (access && !access(caller->login, repo_id))) {
        return send_error(response, 403, "no-repo-access",
                          "no access to repository " + std::to_string(repo_id));
    }
    if (!is_valid_name(name)) {
        return send_error(response, 400, "bad-name", "invalid");
    }
    std::lock_guard lock(m_mutex);
    if (m_reserved.contains(name)) {
        return send_error(response, 409, "bad-name", "reserved");
    }
    // A repository has at most one site. The detail carries the name of the existing one, so the
    // client can tell the user which it is.
    for (const auto& [other_name, other] : m_sites) {
        if (other.repo_id == repo_id && other_name != name) {
            return send_error(response, 409, "repo-has-site", other_name);
        }
    }
    auto existing = m_sites.find(name);
    if (existing != m_sites.end()) {
        const auto& site = existing->second;
        // An existing name may be taken over by its own repository, or by its owner while it is
        // bound to none. The second case arises when a user published first and sets up a
        // repository afterwards.
        const bool same_repo = site.repo_id == repo_id;
        const bool own_unbound = !site.repo_id && owns(*caller, site);
        if (!same_repo && !own_unbound) {
            return send_error(response, 409, "name-taken", name);
        }
    } else if (sites_of(*caller) >= m_max_sites) {
        // Only a new name counts against the limit: with a limit of 3 and three sites, a fourth is
        // refused but the three can be set up again.
        return send_error(response, 403, "too-many-sites", "limit reached");
    }
    // Creates the entry if it is new. The refusals all lie above, so a refused request leaves no
    // half-made site behind.
    auto& site = m_sites[name];
    site.name = name;
    site.repo_id = repo_id;
    // An owner is never replaced. Set up through an identity token, a new site keeps an empty
    // owner, because such a caller has no login.
    if (site.owner.empty()) {
        site.owner = caller->login;
    }
    // Overwrites in each case, so a null password opens a protected site. Publishing differs:
    // there a missing key keeps the old one.
    site.password = password;
    response.set_content(json{{"url", site_url(name)}}.dump(), "application/json");
}

// Shared by checking and publishing. Needs m_mutex held and the result of m_sites.find(name); true
// means the refusal is already written and the handler has to return.
bool FakeService::refuse_site(const Caller& caller, const std::string& name,
                              std::map<std::string, SiteState>::iterator existing,
                              httplib::Response& response) {
    if (m_reserved.contains(name)) {
        send_error(response, 409, "bad-name", "reserved");
        return true;
    }
    if (existing != m_sites.end() && !owns(caller, existing->second)) {
        send_error(response, 409, "name-taken", name);
        return true;
    }
    // Only a user can start a site by publishing. An identity token needs one that has been set up
    // and bound to its repository.
    if (existing == m_sites.end() && caller.repo_id) {
        send_error(response, 404, "no-site", name);
        return true;
    }
    return false;
}

// Tells the client what it still has to upload and changes nothing, so it can be repeated freely.
// It applies most of publishing's refusals, which lets a client hear of them before it sends any
// content.
void FakeService::handle_check(const httplib::Request& request, httplib::Response& response) {
    auto caller = authenticate(request);
    if (!caller) {
        return send_error(response, 401, "bad-token", "credential refused");
    }
    const std::string name = request.matches[1];
    auto body = parse_body(request);
    auto manifest = body ? parse_manifest(*body) : std::nullopt;
    if (!manifest) {
        return send_error(response, 400, "bad-files", "bad manifest");
    }
    if (!is_valid_name(name)) {
        return send_error(response, 400, "bad-name", "invalid");
    }
    std::lock_guard lock(m_mutex);
    auto existing = m_sites.find(name);
    if (refuse_site(*caller, name, existing, response)) {
        return;
    }
    if (manifest->total > m_max_site) {
        return send_error(response, 413, "too-big", "site larger than the limit");
    }
    json missing = json::array();
    std::set<std::string> listed;
    for (const auto& [path, sha] : manifest->files) {
        // insert() reports whether the sha is new to the list, so two paths with the same missing
        // content ask for one upload.
        if (!m_blobs.contains(sha) && listed.insert(sha).second) {
            missing.push_back(sha);
        }
    }
    response.set_content(json{{"missing", missing}}.dump(), "application/json");
}

void FakeService::handle_blob(const httplib::Request& request, httplib::Response& response) {
    if (!authenticate(request)) {
        return send_error(response, 401, "bad-token", "credential refused");
    }
    const std::string sha = request.matches[1];
    if (!is_digest(sha)) {
        return send_error(response, 400, "bad-blob", "not a digest");
    }
    std::lock_guard lock(m_mutex);
    // The size is judged before the hash is computed, so a large body is reported as too big
    // whether or not its digest is right.
    if (request.body.size() > m_max_blob) {
        return send_error(response, 413, "too-big", "file larger than the limit");
    }
    // Content is stored only under its true digest. That is what lets checking treat a known
    // digest as content that needs no upload.
    if (hash_hex(request.body) != sha) {
        return send_error(response, 400, "bad-blob", "digest does not match the content");
    }
    // Sending the same content again stores the same bytes and is counted once more.
    m_blobs[sha] = request.body;
    ++m_blob_puts[sha];
    response.status = 204;
}

void FakeService::handle_publish(const httplib::Request& request, httplib::Response& response) {
    auto caller = authenticate(request);
    if (!caller) {
        return send_error(response, 401, "bad-token", "credential refused");
    }
    const std::string name = request.matches[1];
    auto body = parse_body(request);
    auto manifest = body ? parse_manifest(*body) : std::nullopt;
    if (!manifest) {
        return send_error(response, 400, "bad-files", "bad manifest");
    }
    // Three cases have to be told apart: no key keeps the current password, null removes it and
    // text sets it. An optional alone can't separate the first two, hence this flag.
    const bool sets_password = body->contains("password");
    std::optional<std::string> password;
    if (sets_password) {
        const auto& value = (*body)["password"];
        if (value.is_string()) {
            password = value.get<std::string>();
        } else if (!value.is_null()) {
            return send_error(response, 400, "bad-request", "password must be text or null");
        }
    }
    if (!is_valid_name(name)) {
        return send_error(response, 400, "bad-name", "invalid");
    }
    std::lock_guard lock(m_mutex);
    auto existing = m_sites.find(name);
    if (refuse_site(*caller, name, existing, response)) {
        return;
    }
    // Updating a site the caller already owns is not held to the limit.
    if (existing == m_sites.end() && sites_of(*caller) >= m_max_sites) {
        return send_error(response, 403, "too-many-sites", "limit reached");
    }
    if (manifest->total > m_max_site) {
        return send_error(response, 413, "too-big", "site larger than the limit");
    }
    // Each content must have been uploaded, and with the size the manifest claims, since the total
    // checked above was added up from those claims.
    for (const auto& [sha, size] : manifest->sizes) {
        auto stored = m_blobs.find(sha);
        if (stored == m_blobs.end()) {
            return send_error(response, 400, "bad-files", "missing content " + sha);
        }
        if (stored->second.size() != size) {
            return send_error(response, 400, "bad-files", "wrong size for " + sha);
        }
    }
    if (!manifest->files.contains("index.html")) {
        return send_error(response, 400, "bad-files", "no index.html at the top of the site");
    }
    // The first change to stored state. With each refusal above it, a failed publish leaves the
    // previous version of the site as it was.
    auto& site = m_sites[name];
    site.name = name;
    // An identity token has no login to record, so an owner is filled in only when a user
    // publishes.
    if (site.owner.empty() && !caller->repo_id) {
        site.owner = caller->login;
    }
    if (sets_password) {
        site.password = password;
    }
    // Replaces the whole list: a path left out of the new manifest is no longer served. Its
    // content stays among the blobs and needs no new upload if it returns.
    site.files = manifest->files;
    site.published = true;
    ++site.publish_count;
    response.set_content(json{{"url", site_url(name)}}.dump(), "application/json");
}

// Changes the password alone, without touching the files. Someone else's site and an unknown name
// give the same 404, so the answer doesn't reveal that the name exists.
void FakeService::handle_access(const httplib::Request& request, httplib::Response& response) {
    auto caller = authenticate(request);
    if (!caller) {
        return send_error(response, 401, "bad-token", "credential refused");
    }
    const std::string name = request.matches[1];
    auto body = parse_body(request);
    if (!body || !body->is_object() || !body->contains("password") ||
        !((*body)["password"].is_null() || (*body)["password"].is_string())) {
        return send_error(response, 400, "bad-request", "expected password");
    }
    std::lock_guard lock(m_mutex);
    auto existing = m_sites.find(name);
    if (existing == m_sites.end() || !owns(*caller, existing->second)) {
        return send_error(response, 404, "no-site", name);
    }
    if ((*body)["password"].is_string()) {
        existing->second.password = (*body)["password"].get<std::string>();
    } else {
        existing->second.password.reset();
    }
    response.set_content(json{{"url", site_url(name)}}.dump(), "application/json");
}

void FakeService::handle_identity(const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Authorization") != "Bearer " + identity_request_token()) {
        response.status = 401;
        return;
    }
    const auto repo = request.get_param_value("repo");
    // std::stoull throws on text without digits and accepts signs and spaces, so only plain digits
    // are let through to it.
    if (repo.empty() ||
        !std::all_of(repo.begin(), repo.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        response.status = 400;
        return;
    }
    // A missing audience reads as an empty string. A token is still issued for it, and
    // authenticate() refuses it when it is used.
    const auto audience = request.get_param_value("audience");
    // Called without holding m_mutex, because issue_identity_token takes it.
    const auto token = issue_identity_token(std::stoull(repo), audience);
    response.set_content(json{{"value", token}}.dump(), "application/json");
}

void FakeService::handle_site_file(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    std::string path = request.matches[2];
    // Folders are served through their index: the bare site address gives "index.html" and "docs/"
    // gives "docs/index.html". "docs" without the slash is looked up as a file of that name.
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    std::lock_guard lock(m_mutex);
    auto site = m_sites.find(name);
    // A site that was set up but never published looks the same as one that doesn't exist.
    if (site == m_sites.end() || !site->second.published) {
        response.status = 404;
        return;
    }
    if (site->second.password) {
        // The user name "site" with the site's password.
        const bool allowed =
            request.get_header_value("Authorization") ==
            httplib::make_basic_authentication_header("site", *site->second.password).second;
        if (!allowed) {
            response.status = 401;
            // Tells a browser to ask for the user name and password.
            response.set_header("WWW-Authenticate", "Basic realm=\"site\"");
            return;
        }
    }
    auto file = site->second.files.find(path);
    if (file == site->second.files.end()) {
        response.status = 404;
        return;
    }
    // Publishing made sure that each listed digest was stored, so the lookup finds the content.
    // The type is the same for all files, pages included.
    response.set_content(m_blobs[file->second], "application/octet-stream");
}

}  // namespace kelvo::test
