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

// A server on 127.0.0.1 that answers each request with the raw bytes its test gives, and after
// the first answer on a connection writes more that nobody asked for, once the test says so.
class RawServer {
public:
    // `answer` gives the bytes for a request's first line.
    RawServer(std::function<std::string(const std::string& request_line)> answer,
              std::string unasked)
        : m_answer(std::move(answer)), m_unasked(std::move(unasked)) {
        m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!m_listener ||
            ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener.get(), 8) != 0 ||
            ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this](const std::stop_token& stop) { serve(stop); });
    }
    ~RawServer() {
        m_thread.request_stop();
        ::shutdown(m_listener.get(), SHUT_RDWR);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Writes the unasked bytes on the first connection and waits until they are written.
    void send_unasked() {
        std::unique_lock lock(m_mutex);
        m_unasked_due = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [this] { return m_unasked_sent; });
    }
    int connections() const { return m_connections; }

private:
    void serve(const std::stop_token& stop) {
        std::vector<std::jthread> connections;
        while (!stop.stop_requested()) {
            UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                continue;
            }
            const int number = ++m_connections;
            connections.emplace_back([this, number, fd = std::move(connection)]() mutable {
                talk(number, std::move(fd));
            });
        }
        std::unique_lock lock(m_mutex);
        m_unasked_due = true;  // nothing waits any more
        m_changed.notify_all();
    }

    void talk(int number, UniqueFd connection) {
        std::string received;
        char buffer[4096];
        bool first = true;
        for (;;) {
            const auto end = received.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t count = ::read(connection.get(), buffer, sizeof buffer);
                if (count <= 0) {
                    return;
                }
                received.append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            const std::string line = received.substr(0, received.find("\r\n"));
            received.erase(0, end + 4);
            const std::string answer = m_answer(line);
            (void)!::write(connection.get(), answer.data(), answer.size());
            if (first && number == 1) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_unasked_due; });
                (void)!::write(connection.get(), m_unasked.data(), m_unasked.size());
                m_unasked_sent = true;
                m_changed.notify_all();
            }
            first = false;
        }
    }

    std::function<std::string(const std::string&)> m_answer;
    std::string m_unasked;
    UniqueFd m_listener;
    int m_port = 0;
    std::atomic<int> m_connections = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_unasked_due = false;
    bool m_unasked_sent = false;
    std::jthread m_thread;
};

// Bytes a server sends after a complete answer (a body longer than it announced, a body after a
// 204 or after the head of a HEAD answer) wait on the connection: the next request must get its
// own answer, not take them for it.
TEST(KeptConnection, BytesSentAfterACompleteAnswerAreNotTheNextAnswer) {
    struct Case {
        const char* name;
        std::string method;
        std::string answer;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"longer than announced", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200,
         "hello"},
        {"body after 204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"body after HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, ""},
    };
    const std::string smuggled =
        "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n\r\nsmuggled";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(
            [&](const std::string& line) {
                if (line.find(" /first ") != std::string::npos) {
                    return c.answer;
                }
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
            },
            smuggled);
        const HttpClient client = HttpClient::create(60).value();
        const auto first = client.send({.method = c.method, .url = server.url("/first")});
        ASSERT_TRUE(first) << to_string(first.error());
        EXPECT_EQ(first->status, c.status);
        EXPECT_EQ(first->body, c.body);

        server.send_unasked();
        const auto next = client.send({.url = server.url("/next")});
        ASSERT_TRUE(next) << to_string(next.error());
        EXPECT_EQ(next->body, "next");
        EXPECT_EQ(server.connections(), 2);

        // The fresh connection is kept for the requests after it.
        const auto last = client.send({.url = server.url("/last")});
        ASSERT_TRUE(last) << to_string(last.error());
        EXPECT_EQ(last->body, "next");
        EXPECT_EQ(server.connections(), 2);
    }
}

}  // namespace
}  // namespace kelvo
