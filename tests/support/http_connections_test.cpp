// The connections an HTTP client keeps open between its requests.
#include "support/http_connections.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/process.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

class KeptConnections : public testing::Test {
protected:
    KeptConnections() {
        // The path and the body the request carried, so that an answer can never be another's.
        const auto echo = [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + " " + request.path + " " + request.body,
                                 "text/plain");
        };
        server.routes().Get(R"(/echo/\d+)", echo);
        server.routes().Post(R"(/echo/\d+)", echo);
    }

    std::string url(const std::string& path) const { return server.url() + path; }

    // Sends and gives the body of a 200 answer, or the failure as text.
    static std::string body_of(const HttpClient& client, const HttpRequest& request) {
        const auto response = client.send(request);
        if (!response) {
            return to_string(response.error());
        }
        return response->status == 200 ? response->body : std::to_string(response->status);
    }

    FakeServer server;
};

TEST_F(KeptConnections, TheRequestsOfAClientAndItsCopiesGoOverOneConnection) {
    server.start();
    const HttpClient client = HttpClient::create(5).value();
    const HttpClient copy = client;
    for (int i = 0; i < 50; ++i) {
        const std::string path = "/echo/" + std::to_string(i);
        if (i % 2 == 0) {
            EXPECT_EQ(body_of(client, {.url = url(path)}), "GET " + path + " ");
        } else {
            EXPECT_EQ(body_of(copy, {.method = "POST", .url = url(path), .body = "n" + path}),
                      "POST " + path + " n" + path);
        }
    }
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.requests().size(), 50u);

    // Another client keeps connections of its own.
    EXPECT_EQ(body_of(HttpClient::create(5).value(), {.url = url("/echo/50")}), "GET /echo/50 ");
    EXPECT_EQ(server.connections(), 2u);
}

// Two threads of one client at once neither wait for each other nor share a connection; each
// keeps its own for later.
TEST_F(KeptConnections, ThreadsSendingAtOnceEachHaveAConnection) {
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    server.routes().Get("/meet", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        const bool met = arrived.wait_for(lock, 20s, [&] { return waiting >= 2; });
        response.set_content(met ? "met" : "alone", "text/plain");
    });
    server.start();
    const HttpClient client = HttpClient::create(30).value();

    std::string first;
    std::string second;
    std::thread other([&] { first = body_of(client, {.url = url("/meet")}); });
    second = body_of(client, {.url = url("/meet")});
    other.join();
    EXPECT_EQ(first, "met");
    EXPECT_EQ(second, "met");
    EXPECT_EQ(server.connections(), 2u);

    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(body_of(client, {.url = url("/echo/" + std::to_string(i))}),
                  "GET /echo/" + std::to_string(i) + " ");
    }
    EXPECT_EQ(server.connections(), 2u);
}

// A request given up mid-answer leaves nothing on a connection for the next one to read, and a
// connection the server closed is replaced.
TEST_F(KeptConnections, ALeftOrClosedConnectionIsNotUsedAgain) {
    server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
        server.pause(3s);
        response.set_content("late", "text/plain");
    });
    server.routes().Get("/last", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Connection", "close");
        response.set_content("last", "text/plain");
    });
    server.start();
    const HttpClient client = HttpClient::create(1).value();

    EXPECT_EQ(body_of(client, {.url = url("/echo/1")}), "GET /echo/1 ");
    EXPECT_EQ(
        body_of(client, {.url = url("/slow")}),
        to_string(make_problem("network", "error sending request for url (" + url("/slow") + ")")));
    EXPECT_EQ(body_of(client, {.url = url("/echo/2")}), "GET /echo/2 ");
    EXPECT_EQ(server.connections(), 2u);

    EXPECT_EQ(body_of(client, {.url = url("/last")}), "last");
    EXPECT_EQ(body_of(client, {.url = url("/echo/3")}), "GET /echo/3 ");
    EXPECT_EQ(server.connections(), 3u);
}

// The socket inodes of this process's connections to `port`, from the kernel's table.
std::set<std::string> connections_to(int port) {
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = remote.find(':');
        if (state == "01" && colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port) {
            inodes.insert("socket:[" + inode + "]");
        }
    }
    return inodes;
}

TEST_F(KeptConnections, AChildStartedMeanwhileDoesNotInheritOne) {
    server.start();
    const HttpClient client = HttpClient::create(5).value();
    ASSERT_EQ(body_of(client, {.url = url("/echo/1")}), "GET /echo/1 ");
    const auto kept = connections_to(server.port());
    ASSERT_EQ(kept.size(), 1u) << "the connection stays open";

    // The shell's descriptors, as another process lists them: neither the connection nor the
    // channel libcurl keeps beside each set of connections is among them.
    const auto child = run_checked(Command{.program = "/bin/sh", .args = {"-c", "ls /proc/$$/fd"}},
                                   30, "run-failed");
    ASSERT_TRUE(child) << to_string(child.error());
    EXPECT_EQ(child->stdout_text, "0\n1\n2\n");
}

}  // namespace
}  // namespace kelvo
