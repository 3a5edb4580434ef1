// The shared fake server is what every suite's HTTP tests stand on; these pin down its promises.
#include "fakes/fake_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/http_client.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// Sends one request to a route and one to no route: both must be recorded, in the order they were
// sent.
TEST(FakeServer, RecordsEveryRequestWithItsBodyAndQuery) {
    FakeServer server;
    server.routes().Post("/items", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();
    auto client = HttpClient::create(5);
    ASSERT_TRUE(client.has_value());

    auto posted = client->send(HttpRequest{.method = "POST",
                                           .url = server.url() + "/items",
                                           .headers = {{"X-Trace", "1"}},
                                           .body = "payload"});
    // Sent as b=2&a=1 and expected below as a=1&b=2, so the recorded path holds the query ordered
    // by name, not as it was written.
    auto unrouted = client->send(HttpRequest{.url = server.url() + "/nowhere?b=2&a=1"});

    ASSERT_TRUE(posted.has_value());
    ASSERT_TRUE(unrouted.has_value());
    EXPECT_EQ(unrouted->status, 404);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/items");
    EXPECT_EQ(requests[0].body, "payload");
    // Sent as X-Trace and looked up in lower case, so the recorded headers must ignore case.
    EXPECT_EQ(requests[0].headers.find("x-trace")->second, "1");
    EXPECT_EQ(requests[1].path, "/nowhere?a=1&b=2");

    server.clear_requests();
    EXPECT_TRUE(server.requests().empty());
}

// The proxy address has nothing listening, so a request that went through it would fail. The
// variable is removed before the result is checked, to keep it from later tests.
TEST(FakeServer, IsReachedDirectlyWhenTheMachineHasAProxy) {
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    FakeServer server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();

    auto json = send_checked(*HttpClient::create(5), HttpRequest{.url = server.url() + "/"}, "x");
    ::unsetenv("http_proxy");

    EXPECT_TRUE(json.has_value()) << to_string(json.error());
}

// pause gives true when a stop cuts it short and false when its time runs out. Should the stop
// come before the pause begins, the result is still true, as the last check shows, so the 200 ms
// need not be exact.
TEST(FakeServer, PauseEndsWhenTheServerStops) {
    FakeServer server;
    server.start();
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        server.stop();
    });
    EXPECT_TRUE(server.pause(600s));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);  // long before the pause's end
    EXPECT_TRUE(server.pause(600s));                            // stays stopped
}

TEST(FakeServer, PauseRunsItsCourseWhileTheServerRuns) {
    FakeServer server;
    server.start();
    EXPECT_FALSE(server.pause(50ms));
}

}  // namespace
}  // namespace kelvo
