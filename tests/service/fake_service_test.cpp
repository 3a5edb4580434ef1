// The fake publishing service is used by other suites and by the workflow script's test, so its
// protocol is checked here with a plain HTTP client.
#include "fakes/fake_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo::test {
namespace {

using nlohmann::json;

// SHA-256 of "hello", and of "<h1>hi</h1>".
const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// The service is built from the server, so the server has to be declared first. Members are
// destroyed in reverse order: the client goes first, then the service, then the server.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.accept_user_token("user-token", "octocat");
        server.start();
        // Made last, because it takes its address from the started server.
        client = std::make_unique<httplib::Client>(server.url());
    }

    httplib::Result post(const std::string& path, const json& body,
                         const std::string& token = "user-token") {
        return client->Post(path, {{"Authorization", "Bearer " + token}}, body.dump(),
                            "application/json");
    }
    // The name and the bytes are passed separately, so a test can send content that does not match
    // its hash.
    httplib::Result put_blob(const std::string& sha, const std::string& bytes,
                             const std::string& token = "user-token") {
        return client->Put("/api/blobs/" + sha, {{"Authorization", "Bearer " + token}}, bytes,
                           "application/octet-stream");
    }
    // Describes a site with index.html as its only file. The nested braces matter: nlohmann turns
    // a list of pairs that each start with a string into an object, not an array.
    static json manifest(const std::string& sha, std::uint64_t size) {
        return json{{"files", {{"index.html", {{"sha", sha}, {"size", size}}}}}};
    }
    // Parsing throws if the body is not JSON, so this suits only answers that carry a code.
    static json error_of(const httplib::Result& result) { return json::parse(result->body); }

    FakeServer server;
    FakeService service{server};
    std::unique_ptr<httplib::Client> client;
};

// Goes through the protocol in its working order: check names the hashes the service lacks, the
// upload fills the gap, a second check comes back empty, and only then can publish succeed. The
// password travels in the publish body beside the files.
TEST_F(FakeServiceTest, UserPublishesThroughCheckBlobAndPublish) {
    auto check = post("/api/sites/my-site/check", manifest(hello_sha, 5));
    ASSERT_EQ(check->status, 200);
    EXPECT_EQ(json::parse(check->body)["missing"], json::array({hello_sha}));

    EXPECT_EQ(put_blob(hello_sha, "hello")->status, 204);
    auto again = post("/api/sites/my-site/check", manifest(hello_sha, 5));
    EXPECT_EQ(json::parse(again->body)["missing"], json::array());

    auto body = manifest(hello_sha, 5);
    body["password"] = "amber-apple-berry-42";
    auto publish = post("/api/sites/my-site/publish", body);
    ASSERT_EQ(publish->status, 200);
    EXPECT_EQ(json::parse(publish->body)["url"], service.site_url("my-site"));

    // The site answers 401 without its password and serves the file with it.
    EXPECT_EQ(client->Get("/site/my-site/")->status, 401);
    auto page =
        client->Get("/site/my-site/",
                    {httplib::make_basic_authentication_header("site", "amber-apple-berry-42")});
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "hello");
    EXPECT_EQ(service.site("my-site")->owner, "octocat");
}

TEST_F(FakeServiceTest, BlobMustHashToItsName) {
    // As long as "hello", so the length cannot give it away; only hashing the bytes can. A refused
    // upload must leave nothing stored under the name.
    auto result = put_blob(hello_sha, "hullo");
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(error_of(result)["code"], "bad-blob");
    EXPECT_FALSE(service.has_blob(hello_sha));
}

TEST_F(FakeServiceTest, PublishRefusesMissingContentAndMissingIndex) {
    auto missing = post("/api/sites/my-site/publish", manifest(hello_sha, 5));
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(error_of(missing)["code"], "bad-files");

    // With the content now stored, the second refusal can only come from the missing index.html.
    ASSERT_EQ(put_blob(hello_sha, "hello")->status, 204);
    json no_index{{"files", {{"about.html", {{"sha", hello_sha}, {"size", 5}}}}}};
    auto refused = post("/api/sites/my-site/publish", no_index);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(error_of(refused)["detail"].get<std::string>().find("no index.html"),
              std::string::npos);
}

// A repository is tied to the first name it sets up. Asking again with the same repoId under
// another name gives 409, and the detail carries the existing site's name.
TEST_F(FakeServiceTest, SetupRegistersOneSitePerRepository) {
    auto first = post("/api/sites/my-site/setup", {{"password", nullptr}, {"repoId", 7}});
    ASSERT_EQ(first->status, 200);
    auto second = post("/api/sites/other-name/setup", {{"password", nullptr}, {"repoId", 7}});
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(error_of(second), (json{{"code", "repo-has-site"}, {"detail", "my-site"}}));

    service.add_foreign_site("taken");
    // Repository 8 has no site yet, so the name alone is the reason for this refusal and the next.
    auto taken = post("/api/sites/taken/setup", {{"password", nullptr}, {"repoId", 8}});
    EXPECT_EQ(error_of(taken)["code"], "name-taken");
    auto reserved = post("/api/sites/www/setup", {{"password", nullptr}, {"repoId", 8}});
    EXPECT_EQ(error_of(reserved), (json{{"code", "bad-name"}, {"detail", "reserved"}}));
}

TEST_F(FakeServiceTest, IdentityTokenPublishesTheRepositorysSite) {
    ASSERT_EQ(post("/api/sites/my-site/setup", {{"password", "p"}, {"repoId", 7}})->status, 200);
    ASSERT_EQ(put_blob(hello_sha, "hello")->status, 204);

    // The way a runner gets its token: the request address plus "&audience=kelvopost".
    const auto request_url = service.identity_request_url(7) + "&audience=kelvopost";
    // The client already holds the server's address, so only the path and query after it are sent.
    const auto path = request_url.substr(server.url().size());
    auto answer =
        client->Get(path, {{"Authorization", "Bearer " + service.identity_request_token()}});
    ASSERT_EQ(answer->status, 200);
    const auto token = json::parse(answer->body)["value"].get<std::string>();

    auto publish = post("/api/sites/my-site/publish", manifest(hello_sha, 5), token);
    ASSERT_EQ(publish->status, 200);
    EXPECT_EQ(service.site("my-site")->password, "p");  // kept: no "password" key

    // Another repository's token, or one for another audience, cannot touch it.
    EXPECT_EQ(
        post("/api/sites/my-site/publish", manifest(hello_sha, 5), service.issue_identity_token(8))
            ->status,
        409);
    // A token for another repository is a valid credential that meets someone else's site, hence
    // 409 above. A token for another audience is no credential here at all, hence 401.
    EXPECT_EQ(post("/api/sites/my-site/publish", manifest(hello_sha, 5),
                   service.issue_identity_token(7, "other"))
                  ->status,
              401);
    EXPECT_EQ(client->Get(path, {{"Authorization", "Bearer wrong"}})->status, 401);
}

TEST_F(FakeServiceTest, UnknownCredentialIsRefused) {
    EXPECT_EQ(post("/api/sites/my-site/check", manifest(hello_sha, 5), "nobody")->status, 401);
    // The callback decides on tokens that were not registered: a returned login accepts the token
    // as that user's, and nullopt refuses it. The same request therefore goes from 401 to 200.
    service.set_user_token_check([](const std::string& token) -> std::optional<std::string> {
        if (token == "nobody") {
            return "nobody-login";
        }
        return std::nullopt;
    });
    EXPECT_EQ(post("/api/sites/my-site/check", manifest(hello_sha, 5), "nobody")->status, 200);
}

TEST_F(FakeServiceTest, AccessChangesPasswordOfOwnSiteOnly) {
    auto none = post("/api/sites/my-site/access", {{"password", nullptr}});
    EXPECT_EQ(error_of(none)["code"], "no-site");
    ASSERT_EQ(post("/api/sites/my-site/setup", {{"password", "p"}, {"repoId", 7}})->status, 200);
    // An explicit null takes the password away, unlike a publish without the key, which keeps it.
    auto changed = post("/api/sites/my-site/access", {{"password", nullptr}});
    ASSERT_EQ(changed->status, 200);
    EXPECT_FALSE(service.site("my-site")->password.has_value());
}

TEST_F(FakeServiceTest, ForcedAnswersAndSwitches) {
    // The last argument is how many requests get the forced answer. With 1, the first check gets
    // 413 and the next one is handled normally.
    service.force(FakeService::Route::check, FakeService::Answer::error(413, "too-big", "huge"), 1);
    auto forced = post("/api/sites/my-site/check", manifest(hello_sha, 5));
    EXPECT_EQ(forced->status, 413);
    EXPECT_EQ(error_of(forced), (json{{"code", "too-big"}, {"detail", "huge"}}));
    EXPECT_EQ(post("/api/sites/my-site/check", manifest(hello_sha, 5))->status, 200);

    // With -1 the answer stays until it is cleared, whichever site is named.
    service.force(FakeService::Route::check, FakeService::Answer{502, ""}, -1);
    EXPECT_EQ(post("/api/sites/a-site/check", manifest(hello_sha, 5))->status, 502);
    EXPECT_EQ(post("/api/sites/b-site/check", manifest(hello_sha, 5))->status, 502);
    // The forced answer has an empty body, which error_of could not parse if it were still given
    // below.
    service.clear_forced();

    service.set_switched_off(true);
    EXPECT_EQ(error_of(post("/api/sites/my-site/check", manifest(hello_sha, 5)))["code"],
              "switched-off");
    // Switched on again so that the setup below gets as far as the site limit.
    service.set_switched_off(false);

    // With a limit of zero even the user's first site is one too many.
    service.set_max_sites(0);
    EXPECT_EQ(
        error_of(post("/api/sites/my-site/setup", {{"password", nullptr}, {"repoId", 7}}))["code"],
        "too-many-sites");
}

}  // namespace
}  // namespace kelvo::test
