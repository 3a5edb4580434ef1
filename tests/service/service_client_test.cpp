/*
 * Runs the service client against a local fake server and checks what each kind of answer turns
 * into. A test of the first fixture sets the status and body to be answered, then sends one fixed
 * request. The catch-all route reads both fields when the request arrives, so one test can send
 * several times with different answers. Refusals come back as a Problem with a code and a detail,
 * or, through ask_service, as the service's own words. The tests at the end cover the JSON form of
 * a manifest and the wait for a site to answer, which is judged by counting requests.
 */
#include "service/service_client.h"
#include "service/online_wait.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_server.h"

namespace kelvo {
namespace {

using nlohmann::json;

// A server that answers every /api request with the status and body the test sets.
class ServiceClientTest : public ::testing::Test {
protected:
    // The handler captures the fixture and not copies of the fields, so a change of status or body
    // takes effect at the next request without a new route.
    void SetUp() override {
        server.routes().Post(R"(/api/.*)",
                             [this](const httplib::Request&, httplib::Response& response) {
                                 response.status = status;
                                 // An empty body is answered with no content and no content type
                                 // at all, which is how the tests make an answer that holds
                                 // nothing.
                                 if (!body.empty()) {
                                     response.set_content(body, "application/json");
                                 }
                             });
        server.start();
        Settings settings;
        settings.service_base = server.url();
        client = service_client(settings, "tok").value();
    }

    // The keys are given as b, a on purpose: the JSON object keeps its members sorted, and the
    // first test expects a before b on the wire.
    HttpRequest request() const {
        return service_request(*client, "POST", "/sites/x/check", json{{"b", 1}, {"a", 2}});
    }
    Result<json> send() { return map_service_response(client->client, request()); }

    test::FakeServer server;
    std::optional<ServiceClient> client;
    int status = 200;
    std::string body;
};

TEST_F(ServiceClientTest, RequestCarriesBearerAndSortedCompactJson) {
    // Any accepted answer would do here, since the test looks at the request that the server
    // recorded.
    body = R"({"missing":[]})";
    ASSERT_TRUE(send());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/sites/x/check");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer tok");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(requests[0].body, R"({"a":2,"b":1})");
}

TEST_F(ServiceClientTest, SuccessGivesTheBodyOrNull) {
    body = R"({"url":"https://x"})";
    EXPECT_EQ(send().value(), (json{{"url", "https://x"}}));
    // With status 200 an empty body and a body that is not JSON both give null and no error. A
    // caller that needs a certain member must check for it.
    body = "";
    EXPECT_TRUE(send().value().is_null());
    body = "not json";
    EXPECT_TRUE(send().value().is_null());
}

TEST_F(ServiceClientTest, RefusalsMapToTheCodeTable) {
    // The status and body are what the server answers; the rest is the expected Problem. A 401
    // outranks the body's code: with bad-name it still gives github-signed-out. The code bad-files
    // splits on its detail: "no index.html at top" gives no-page, "too many files" gives too-big.
    // A code that is missing, not text or without a mapping gives cloud-failed.
    const struct {
        int status;
        std::string body;
        std::string code;
        // Built as status, reason phrase, the service's own code, a colon and its detail. So 409
        // with bad-name gives code name-taken but the detail "409 Conflict bad-name: reserved".
        // Absent parts become empty text, as in "502 Bad Gateway : ".
        std::string detail;
    } cases[] = {
        {413, R"({"code":"too-big","detail":"x"})", "too-big", "413 Payload Too Large too-big: x"},
        {404, R"({"code":"no-site","detail":"s"})", "no-site", "404 Not Found no-site: s"},
        {409, R"({"code":"bad-name","detail":"reserved"})", "name-taken",
         "409 Conflict bad-name: reserved"},
        {400, R"({"code":"bad-files","detail":"no index.html at top"})", "no-page",
         "400 Bad Request bad-files: no index.html at top"},
        {400, R"({"code":"bad-files","detail":"too many files"})", "too-big",
         "400 Bad Request bad-files: too many files"},
        {409, R"({"code":"name-taken","detail":"n"})", "name-taken", "409 Conflict name-taken: n"},
        {403, R"({"code":"switched-off","detail":""})", "switched-off",
         "403 Forbidden switched-off: "},
        {403, R"({"code":"too-many-sites","detail":"5"})", "too-many-sites",
         "403 Forbidden too-many-sites: 5"},
        {403, R"({"code":"no-repo-access","detail":"r"})", "no-repo-access",
         "403 Forbidden no-repo-access: r"},
        {409, R"({"code":"repo-has-site","detail":"other"})", "cloud-failed",
         "409 Conflict repo-has-site: other"},
        {500, R"({"code":"boom"})", "cloud-failed", "500 Internal Server Error boom: "},
        {401, R"({"code":"bad-name","detail":"d"})", "github-signed-out",
         "401 Unauthorized bad-name: d"},
        {401, "", "github-signed-out", "401 Unauthorized : "},
        {502, "", "cloud-failed", "502 Bad Gateway : "},
        {500, "<html>oops</html>", "cloud-failed", "500 Internal Server Error : "},
        {400, R"({"code":5,"detail":["x"]})", "cloud-failed", "400 Bad Request : "},
        {599, R"({"code":"too-big","detail":"z"})", "too-big",
         "599 <unknown status code> too-big: z"},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        auto answer = send();
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error(), make_problem(c.code, c.detail)) << c.status << " " << c.body;
    }
}

TEST_F(ServiceClientTest, AnswersNestedTooDeepReadAsNull) {
    // The brackets balance, so the text is well-formed and only its depth can make it unreadable.
    // The code too-big stands before the deep part.
    body = "{\"code\":\"too-big\",\"detail\":" + std::string(100'000, '[') +
           std::string(100'000, ']') + "}";
    status = 200;
    EXPECT_TRUE(send().value().is_null());
    status = 400;
    // The refused answer is dropped as a whole: too-big is not picked out of it, so code and
    // detail are empty and the Problem is the general cloud-failed.
    EXPECT_EQ(send(), Result<json>(fail("cloud-failed", "400 Bad Request : ")));
}

TEST_F(ServiceClientTest, RefusalKeepsTheServicesOwnCodeAndDetail) {
    status = 409;
    body = R"({"code":"repo-has-site","detail":"my-site","extra":1})";
    // The same answer is asked for twice: the mapped way fails, while ask_service succeeds with an
    // answer that is not accepted and still holds repo-has-site. A caller that must branch on that
    // code needs the second way, as the mapping turns it into cloud-failed.
    ASSERT_FALSE(send());
    auto answer = ask_service(client->client, request());
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_FALSE(answer->accepted());
    EXPECT_EQ(answer->code, "repo-has-site");
    EXPECT_EQ(answer->detail, "my-site");
}

TEST_F(ServiceClientTest, NoAnswerIsNetwork) {
    // The client already holds the server's address, so its next request goes to a port where
    // nobody answers.
    server.stop();
    auto answer = send();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "network");
    EXPECT_FALSE(answer.error().detail.value_or("").empty());
    // Without an answer there is no service code to branch on, only that Problem.
    auto asked = ask_service(client->client, request());
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), answer.error());
}

TEST(ManifestJson, PathsSortedAndShaBeforeSize) {
    // Listed out of order to show the sorting by bytes: "B" (0x42) comes before "a" (0x61), and
    // that before "b" (0x62).
    Manifest manifest{{"b.html", {"22", 2}}, {"a/x.css", {"11", 1}}, {"B.html", {"33", 0}}};
    EXPECT_EQ(manifest_to_json(manifest).dump(),
              R"({"files":{"B.html":{"sha":"33","size":0},"a/x.css":{"sha":"11","size":1},)"
              R"("b.html":{"sha":"22","size":2}}})");
}

class OnlineWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/", [this](const httplib::Request&, httplib::Response& response) {
            // Each request is counted before it is answered, so hits tells how often the wait has
            // asked.
            ++hits;
            response.status = status;
        });
        server.start();
    }
    test::FakeServer server;
    // Atomic, like the status, because the handler runs on the server's threads while the test
    // reads and writes them.
    std::atomic<int> hits{0};
    std::atomic<int> status{404};
};

TEST_F(OnlineWaitTest, AsksAgainUntilTheLimitWhileNotFound) {
    wait_until_online(server.url() + "/", {.limit = std::chrono::milliseconds(700),
                                           .pause = std::chrono::milliseconds(100),
                                           .request_seconds = 2});
    // Roughly 7 requests; a loaded machine may fit fewer.
    EXPECT_GE(hits.load(), 2);
    // One request at the start and at most one after each of the 700 / 100 = 7 pauses makes 8.
    EXPECT_LE(hits.load(), 8);
}

TEST_F(OnlineWaitTest, StopsAtTheFirst200Or401) {
    // The limit of 30 seconds is far longer than one pause, so a single hit means that the answer
    // ended the wait and not the clock.
    for (int answer : {200, 401}) {
        hits = 0;
        status = answer;
        wait_until_online(server.url() + "/", {.limit = std::chrono::seconds(30),
                                               .pause = std::chrono::milliseconds(100),
                                               .request_seconds = 2});
        EXPECT_EQ(hits.load(), 1) << answer;
    }
}

TEST(OnlineWait, InvalidAddressReturnsAfterTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    wait_until_online("not a url", {.limit = std::chrono::milliseconds(300),
                                    .pause = std::chrono::milliseconds(50),
                                    .request_seconds = 1});
    // The wide margin over the 300 ms limit lets a slow machine pass and still catches a wait that
    // ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelvo
