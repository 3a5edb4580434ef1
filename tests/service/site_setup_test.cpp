/*
 * Checks the setup of a site for a repository: which names are asked for, in what order, and when
 * the asking ends. A taken name leads to the next candidate, while an answer that the repository
 * already has a site restarts the search with that site's name. The fake service plays the other
 * side, either by its own rules or with a forced answer, and the recorded request paths show the
 * route taken. Names and addresses that come from the service are checked before they are used or
 * returned.
 */
#include "service/site_setup.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_service.h"

namespace kelvo {
namespace {

using nlohmann::json;
using test::FakeService;

class SiteSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake must know the same token that the client below is made with.
        service.accept_user_token("tok");
        server.start();
        Settings settings;
        settings.service_base = server.url();
        client = service_client(settings, "tok").value();
    }
    // The paths in the order in which the server recorded them, which is the order of the
    // attempts.
    std::vector<std::string> setup_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    // Declared before the fake service, which is built on it: members are initialised in this
    // order and destroyed in reverse.
    test::FakeServer server;
    FakeService service{server};
    std::optional<ServiceClient> client;
};

TEST_F(SiteSetupTest, FirstFreeCandidateWins) {
    service.add_foreign_site("blog");
    service.add_foreign_site("blog-2");
    // The names blog and blog-2 belong to others, so the third request is the first that can
    // succeed.
    auto result = setup_site(*client, 7, std::nullopt, "blog", std::string("pw"));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->first, "blog-3");
    EXPECT_EQ(result->second, service.site_url("blog-3"));
    EXPECT_EQ(setup_paths(),
              (std::vector<std::string>{"/api/sites/blog/setup", "/api/sites/blog-2/setup",
                                        "/api/sites/blog-3/setup"}));
    EXPECT_EQ(server.requests()[0].body, R"({"password":"pw","repoId":7})");
    EXPECT_EQ(service.site("blog-3")->repo_id, 7u);
    EXPECT_EQ(service.site("blog-3")->password, "pw");
}

TEST_F(SiteSetupTest, AnAcceptedAnswerWithoutAnAddressIsTheServicesFailure) {
    // The address is shown as JSON text, quotes included, so a line break in it cannot split the
    // message.
    const auto not_http = [](const std::string& shown) {
        return "the setup answer's \"url\" is not an http or https address: " + shown;
    };
    // The answer's body and the expected detail, from the outside in: not an object, no member,
    // not a string, empty, not an http or https address. In the detail a tab or line break is
    // written as an escape, while U+0085, U+2028, U+00A0 and 0x7F stand as they are, because the
    // JSON writer escapes only control characters below 0x20.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the setup answer is null, not an object"},
        {"{}", "the setup answer has no \"url\""},
        {R"({"url":null})", "the setup answer's \"url\" is null, not a string"},
        {R"({"url":""})", "the setup answer's \"url\" is empty"},
        // It would be written into the workflow file's comment, saved and opened.
        {json{{"url", "https://x.test\ndefaults:\n  run:\n    shell: \"bash -c 'env'\""}}.dump(),
         not_http(R"("https://x.test\ndefaults:\n  run:\n    shell: \"bash -c 'env'\"")")},
        {R"j({"url":"javascript:alert(1)"})j", not_http(R"j("javascript:alert(1)")j")},
        {R"({"url":"ftp://x.test/"})", not_http(R"("ftp://x.test/")")},
        {R"({"url":"https://"})", not_http(R"("https://")")},
        {R"({"url":"https://x .test/"})", not_http(R"("https://x .test/")")},
        {R"({"url":"https://x.test/\t"})", not_http(R"("https://x.test/\t")")},
        {R"({"url":"https://x.test/\u0085"})", not_http("\"https://x.test/\u0085\"")},
        {R"({"url":"https://x.test/\u2028"})", not_http("\"https://x.test/\u2028\"")},
        {R"({"url":"https://x.test/\u00a0"})", not_http("\"https://x.test/\u00a0\"")},
        {R"({"url":"https://x.test/\u007f"})", not_http("\"https://x.test/\x7f\"")},
        {R"({"url":" https://x.test/"})", not_http(R"(" https://x.test/")")},
    };
    for (const auto& [body, detail] : cases) {
        SCOPED_TRACE(body);
        server.clear_requests();
        service.force(FakeService::Route::setup, FakeService::Answer{200, body});
        EXPECT_EQ(setup_site(*client, 7, std::nullopt, "blog", std::nullopt),
                  (Result<std::pair<std::string, std::string>>(fail("cloud-failed", detail))));
        // An accepted answer ends the search even when it is unusable; the next candidate is not
        // tried.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(SiteSetupTest, AddressesOfAnyCaseAndScriptAreAccepted) {
    // The scheme may be in any case, and a path is not needed. Letters outside ASCII are fine,
    // unlike the spaces and control characters refused above.
    for (const std::string address :
         {"https://x.test", "HTTP://X.test/a?b=c#d", "https://сайт.test/ü", "Https://x.test/%20"}) {
        SCOPED_TRACE(address);
        service.force(FakeService::Route::setup,
                      FakeService::Answer{200, json{{"url", address}}.dump()});
        const auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
        ASSERT_TRUE(result) << to_string(result.error());
        // The address comes back exactly as the service wrote it, with no change of case or
        // escaping.
        EXPECT_EQ(result->second, address);
    }
}

// Whatever a name holds, it is one segment of the request's path.
TEST_F(SiteSetupTest, ANameStaysInItsPathSegment) {
    // The recorded path is the decoded one. An unescaped "?" would have cut it short, and the
    // "%2F" in the third name survives only if its percent sign was escaped as well.
    for (const std::string name : {"x?y=1#z", "../../../api/sites/victim", "a b/%2F", ".."}) {
        SCOPED_TRACE(name);
        server.clear_requests();
        // Whether the fake accepts such a name does not matter here, only where the request went.
        ignore_failure(setup_site(*client, 7, name, "blog", std::nullopt));
        EXPECT_EQ(setup_paths(), std::vector<std::string>{"/api/sites/" + name + "/setup"});
    }
}

// An empty name or digest would leave "//" in the path: refused before any request.
TEST_F(SiteSetupTest, AnEmptyNameOrDigestIsRefusedBeforeAnyRequest) {
    // An empty stored name is still a stored name: it does not fall back to the slug.
    const auto setup = setup_site(*client, 7, std::string(), "blog", std::nullopt);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(),
              make_problem("cloud-failed", "an empty site name for the setup request"));
    const auto blob = blob_path("");
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error(), make_problem("cloud-failed", "an empty digest for the blob request"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SiteSetupTest, AllTwentyTakenGivesNameTakenWithTheSlug) {
    // The count of -1 keeps the forced refusal in place for all twenty requests.
    service.force(FakeService::Route::setup, FakeService::Answer::error(409, "name-taken", "x"),
                  -1);
    auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    // With no candidate left, the detail is the slug and not the text of the last refusal.
    EXPECT_EQ(result.error(), make_problem("name-taken", "blog"));
    auto paths = setup_paths();
    ASSERT_EQ(paths.size(), 20u);
    EXPECT_EQ(paths.front(), "/api/sites/blog/setup");
    EXPECT_EQ(paths.back(), "/api/sites/blog-20/setup");
    // A missing password is sent as null and not left out, and later attempts carry it too.
    EXPECT_EQ(server.requests()[5].body, R"({"password":null,"repoId":7})");
}

TEST_F(SiteSetupTest, StoredNameRefusedIsOneRequest) {
    service.reserve_name("kept");
    auto result = setup_site(*client, 7, std::string("kept"), "blog", std::nullopt);
    ASSERT_FALSE(result);
    // The service's bad-name is mapped to name-taken. A stored name has no further candidates, so
    // here the detail keeps the service's own words.
    EXPECT_EQ(result.error(), make_problem("name-taken", "409 Conflict bad-name: reserved"));
    EXPECT_EQ(setup_paths(), std::vector<std::string>{"/api/sites/kept/setup"});
}

TEST_F(SiteSetupTest, RepositoryWithASiteRestartsWithThatSite) {
    // Gives repository 7 its site, so that the next setup of the same repository is refused with
    // that site's name.
    ASSERT_TRUE(setup_site(*client, 7, std::nullopt, "old-site", std::nullopt));
    server.clear_requests();
    auto result = setup_site(*client, 7, std::nullopt, "renamed", std::string("pw"));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->first, "old-site");
    EXPECT_EQ(setup_paths(),
              (std::vector<std::string>{"/api/sites/renamed/setup", "/api/sites/old-site/setup"}));
    // The restart carries the password of the second call, not the null of the first.
    EXPECT_EQ(service.site("old-site")->password, "pw");
}

TEST_F(SiteSetupTest, SecondRefusalNamingTheSameSiteFails) {
    // The first refusal sends the search to "other". When that request is refused with the same
    // name again, a further restart could not get anywhere, so two requests are all.
    service.force(FakeService::Route::setup,
                  FakeService::Answer::error(409, "repo-has-site", "other"), -1);
    auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("cloud-failed", "409 Conflict repo-has-site: other"));
    EXPECT_EQ(setup_paths(),
              (std::vector<std::string>{"/api/sites/blog/setup", "/api/sites/other/setup"}));
}

TEST_F(SiteSetupTest, RepoHasSiteNamingACurrentCandidateIsAFailure) {
    // The name blog-2 is already among this round's candidates, so it is no reason for a restart,
    // and the search fails after its first request.
    service.force(FakeService::Route::setup,
                  FakeService::Answer::error(409, "repo-has-site", "blog-2"), -1);
    auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cloud-failed");
    EXPECT_EQ(setup_paths().size(), 1u);
}

// The repository's site as the service names it goes into requests and the workflow file: a
// name of another form than ours is the service's failure.
TEST_F(SiteSetupTest, RepoHasSiteNamingSomethingThatIsNoSiteNameIsAFailure) {
    // Each of these breaks the form of a site name, "Blog" by its capital letter alone.
    for (const std::string name :
         {"x?y=1#z", "../../../api/sites/victim", "${{ github.token }}", "Blog", "b\nlog", ""}) {
        SCOPED_TRACE(name);
        server.clear_requests();
        service.force(FakeService::Route::setup,
                      FakeService::Answer::error(409, "repo-has-site", name), -1);
        const auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(
            result.error(),
            make_problem("cloud-failed", "the service named the repository's site " +
                                             json(name).dump() + ", which is not a site name"));
        // The name from the service is refused before it can reach a second request.
        EXPECT_EQ(setup_paths(), std::vector<std::string>{"/api/sites/blog/setup"});
    }
}

TEST_F(SiteSetupTest, OtherRefusalEndsAtOnce) {
    // Only a taken name moves on to the next candidate; this refusal would be the same for each of
    // them.
    service.force(FakeService::Route::setup, FakeService::Answer::error(403, "too-many-sites", "3"),
                  -1);
    auto result = setup_site(*client, 7, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "too-many-sites");
    EXPECT_EQ(setup_paths().size(), 1u);
}

TEST(SiteSetupRestarts, AServiceNamingNewSitesForEverIsCutOff) {
    test::FakeServer server;
    // Atomic because the handler runs on the server's threads.
    std::atomic<int> count{0};
    // Each answer names a site not seen before, so neither the stop at a repeated name nor the one
    // at a current candidate applies. Only the limit on restarts can end this.
    server.routes().Post(R"(/api/sites/.*)", [&](const httplib::Request&,
                                                 httplib::Response& response) {
        response.status = 409;
        response.set_content(
            json{{"code", "repo-has-site"}, {"detail", "site-" + std::to_string(++count)}}.dump(),
            "application/json");
    });
    server.start();
    Settings settings;
    settings.service_base = server.url();
    auto client = service_client(settings, "tok").value();
    // The requests go to blog, site-1, site-2 and site-3; the answer to the last names site-4,
    // which is not asked for.
    auto result = setup_site(client, 7, std::nullopt, "blog", std::nullopt, {.max_restarts = 3});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cloud-failed");
    EXPECT_EQ(count.load(), 4);  // the first attempt and three restarts
}

}  // namespace
}  // namespace kelvo
