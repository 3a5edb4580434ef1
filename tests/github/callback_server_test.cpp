/*
 * Checks the small HTTP server that waits on a loopback port for the browser's callback and
 * returns the code or an error. A helper runs the server on its own thread while the test sends
 * raw requests and compares the bytes that come back. The requests fall into two groups: those
 * that are answered or dropped while the wait goes on, and those with the right state, which end
 * it. Several tests finish with a good request, to show that what came before left the server
 * working.
 */
#include "github/callback_server.h"

#include <gtest/gtest.h>

#include "result_printer.h"

#include <future>
#include <random>
#include <string>
#include <vector>

#include "github/loopback_listener.h"
#include "loopback_client.h"

namespace kelvo::test {
namespace {

constexpr std::string_view state = "S1gnInStateValue_12-ab";

// The server running on its own thread against a fresh listener.
class CallbackServer {
public:
    // The listener is bound before the thread starts, so port() is usable as soon as the
    // constructor returns.
    explicit CallbackServer(GitHubOptions options = short_options())
        : m_listener(std::move(LoopbackListener::bind().value())) {
        // The options are copied into the task because the parameter is gone once the constructor
        // returns. The task also keeps this pointer, so the object must stay where it is while the
        // server runs.
        m_result = std::async(std::launch::async, [this, options] {
            return oauth_callback_server(m_listener.fd(), state, options);
        });
    }
    ~CallbackServer() {
        // The future is no longer valid once result() has taken the answer, so the extra request
        // is sent only when nobody collected it.
        if (m_result.valid()) {
            // Ends the wait of a test that failed before the server answered.
            (void)raw_exchange(port(), get_request(std::string("/callback?state=") +
                                                   std::string(state) + "&code=end"));
            m_result.wait();
        }
    }

    static GitHubOptions short_options() {
        GitHubOptions options;
        options.callback_deadline = std::chrono::seconds(30);
        // This is how long one connection may take to send its request, while callback_deadline
        // limits the whole wait. Tests with silent or unfinished requests stay quick because it is
        // short.
        options.callback_receive_limit = std::chrono::milliseconds(500);
        options.callback_poll = std::chrono::milliseconds(10);
        return options;
    }

    std::uint16_t port() const { return m_listener.port(); }
    // Polls without waiting. It needs a future that is still valid, so it must not be called after
    // result().
    bool finished() {
        return m_result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }
    // Blocks until the server ends and may be called once, since get() empties the future.
    Result<std::string> result() { return m_result.get(); }

private:
    // Declared before the future so that it is destroyed after it: the descriptor stays open until
    // the thread has ended.
    LoopbackListener m_listener;
    std::future<Result<std::string>> m_result;
};

// Builds a target with the expected state; the rest is added as it stands and must start with "&".
std::string right(std::string_view rest) {
    return "/callback?state=" + std::string(state) + std::string(rest);
}

struct IgnoredCase {
    std::string name;
    std::string request;
    std::string status;  // "" closed without an answer
    bool failure_page;
};

TEST(CallbackServerTest, RequestsThatDoNotEndTheWait) {
    const std::string wrong_state = "/callback?state=AAAAAAAAAAAAAAAAAAAAAA&code=abc";
    // Three outcomes are covered. A path other than "/callback" followed by "?" gets 404 with no
    // body. A state that is missing, wrong, cut short or not the first one gets 400 with the
    // failure page, even if a code is present. A first line that does not hold GET and a target is
    // closed without an answer. Keys are compared before decoding, so "st%61te" is not "state".
    const IgnoredCase cases[] = {
        {"favicon", get_request("/favicon.ico"), "404 Not Found", false},
        {"no question mark", get_request("/callback"), "404 Not Found", false},
        {"other path", get_request("/callbackx?state=x"), "404 Not Found", false},
        {"wrong state", get_request(wrong_state), "400 Bad Request", true},
        {"no state", get_request("/callback?code=abc"), "400 Bad Request", true},
        {"encoded key does not match",
         get_request("/callback?st%61te=" + std::string(state) + "&code=abc"), "400 Bad Request",
         true},
        {"first state counts",
         get_request("/callback?state=old&state=" + std::string(state) + "&code=abc"),
         "400 Bad Request", true},
        {"state cut short", "GET /callback?state=" + std::string(state.substr(0, 10)),
         "400 Bad Request", true},
        {"POST", "POST " + right("&code=abc") + " HTTP/1.1\r\n\r\n", "", false},
        {"HEAD", "HEAD " + right("&code=abc") + " HTTP/1.1\r\n\r\n", "", false},
        {"lower-case get", "get " + right("&code=abc") + " HTTP/1.1\r\n\r\n", "", false},
        {"GET alone", "GET\r\n\r\n", "", false},
        {"empty first line", "\r\nGET " + right("&code=abc") + " HTTP/1.1\r\n\r\n", "", false},
        {"target on the second line", "GET\n" + right("&code=abc") + "\n", "", false},
    };
    // All cases share one server, so each request also has to leave it fit for the next.
    CallbackServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = raw_exchange(server.port(), c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(status_of(*answer), c.status);
        if (c.failure_page) {
            EXPECT_EQ(body_of(*answer), callback_page(false));
        } else if (!c.status.empty()) {
            // The explicit zero length tells the browser that the answer is complete without a
            // body.
            EXPECT_NE(answer->find("Content-Length: 0\r\n"), std::string::npos);
            EXPECT_EQ(body_of(*answer), "");
        }
        // The answer has been read by now, so a server that took this request as final would be
        // caught here or by the next exchange.
        EXPECT_FALSE(server.finished());
    }
    auto answer = raw_exchange(server.port(), get_request(right("&code=abc")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), "200 OK");
    EXPECT_EQ(server.result(), Result<std::string>("abc"));
}

TEST(CallbackServerTest, SilentConnectionTimesOutAndTheWaitGoesOn) {
    CallbackServer server;
    auto silent = raw_exchange(server.port(), "");
    // The optional holds a value, so the connection was made; the empty text means the server
    // closed it without sending anything.
    ASSERT_TRUE(silent);
    EXPECT_EQ(*silent, "");
    // Here the client ends its sending side at once, so the server meets the end of input instead
    // of its time limit.
    auto closed = raw_exchange(server.port(), "", /*close_write=*/true);
    EXPECT_EQ(closed, std::optional<std::string>(""));
    auto answer = raw_exchange(server.port(), get_request(right("&code=after")));
    EXPECT_EQ(status_of(*answer), "200 OK");
    EXPECT_EQ(server.result(), Result<std::string>("after"));
}

// Opens connections to the port and sends nothing; they close with the object.
class IdleClients {
public:
    // A connection that fails is left out instead of reported, so callers compare size() with the
    // count they asked for.
    IdleClients(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (fd >= 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_fds.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~IdleClients() {
        for (int fd : m_fds) {
            ::close(fd);
        }
    }
    // A copy would close the same descriptors a second time, by when their numbers could belong to
    // other files.
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;
    [[nodiscard]] std::size_t size() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

TEST(CallbackServerTest, IdleClientsDoNotDelayTheBrowser) {
    // Each idle connection may wait a minute for its request; the browser's answer may not wait
    // for any of them (the client gives up after 20 s). More idle clients than are held at once
    // end the oldest.
    for (int idle : {1, 6, 100}) {
        SCOPED_TRACE(std::to_string(idle) + " idle");
        GitHubOptions options = CallbackServer::short_options();
        // Sixty seconds is longer than the client's own patience, so a server that served
        // connections one after another would fail the exchanges below.
        options.callback_receive_limit = std::chrono::seconds(60);
        CallbackServer server(options);
        // Declared after the server, so the idle connections close first when a failed assertion
        // leaves the loop.
        IdleClients clients(server.port(), idle);
        ASSERT_EQ(clients.size(), static_cast<std::size_t>(idle));
        // An ignored request goes first, to show that the server passes the idle clients and then
        // keeps waiting.
        auto ignored = raw_exchange(server.port(), get_request("/favicon.ico"));
        ASSERT_TRUE(ignored);
        EXPECT_EQ(status_of(*ignored), "404 Not Found");
        auto answer = raw_exchange(server.port(), get_request(right("&code=abc")));
        ASSERT_TRUE(answer);
        EXPECT_EQ(status_of(*answer), "200 OK");
        EXPECT_EQ(server.result(), Result<std::string>("abc"));
    }
}

struct EndCase {
    std::string name;
    std::string request;
    std::string status;
    bool success_page;
    Result<std::string> result;
};

TEST(CallbackServerTest, RequestsThatEndTheWait) {
    // With the right state the answer is 200 even for a failure; the page and the result tell them
    // apart. The code is form-decoded, so "x%2By+z" becomes "x+y z". An error parameter that is
    // present gives the detail even when it is empty, while an empty or missing code without one
    // gives "cancelled". A request with no line end is judged by what has arrived, so "&co" is a
    // parameter of another name and not a code.
    const EndCase cases[] = {
        {"code", get_request(right("&code=abc")), "200 OK", true, "abc"},
        {"code first, line feeds only",
         "GET /callback?code=x%2By+z&state=" + std::string(state) + " HTTP/1.0\n\n", "200 OK", true,
         "x+y z"},
        {"no version", "GET " + right("&code=abc") + "\r\n", "200 OK", true, "abc"},
        {"tab separated", "GET\t" + right("&code=abc") + "\tHTTP/1.1\r\n\r\n", "200 OK", true,
         "abc"},
        {"access denied",
         get_request(right("&error=access_denied&error_description=The+user+said+no")), "200 OK",
         false, fail("github-sign-in-failed", "access_denied")},
        {"empty code", get_request(right("&code=")), "200 OK", false,
         fail("github-sign-in-failed", "cancelled")},
        {"empty error", get_request(right("&code=&error=")), "200 OK", false,
         fail("github-sign-in-failed", "")},
        {"code cut off", "GET " + right("&co"), "200 OK", false,
         fail("github-sign-in-failed", "cancelled")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its server, so each needs a new one.
        CallbackServer server;
        auto answer = raw_exchange(server.port(), c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(status_of(*answer), c.status);
        EXPECT_EQ(body_of(*answer), callback_page(c.success_page));
        EXPECT_EQ(server.result(), c.result);
    }
}

TEST(CallbackServerTest, AnswerHeadersCountBytes) {
    CallbackServer server;
    auto answer = raw_exchange(server.port(), get_request(right("&code=abc")));
    ASSERT_TRUE(answer);
    const std::string page = callback_page(true);
    // The whole answer is compared, header order included. The length comes from size(), which
    // counts bytes, as Content-Length must; a character count would be too small for any non-ASCII
    // text in the page.
    EXPECT_EQ(*answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) +
                  "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page);
    // Taking the result also keeps the destructor from sending its ending request.
    ignore_failure(server.result());
}

TEST(CallbackServerTest, NoRequestEndsAtTheDeadline) {
    GitHubOptions options = CallbackServer::short_options();
    options.callback_deadline = std::chrono::milliseconds(300);
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener);
    // The server runs on the test's own thread here, as no request has to be sent while it waits.
    EXPECT_EQ(oauth_callback_server(listener->fd(), state, options),
              Result<std::string>(fail("github-sign-in-timeout", "no answer from GitHub")));
}

TEST(CallbackServerTest, ClosedListenerFails) {
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener);
    // The number is saved before the close and used after it. Nothing may open a descriptor in
    // between, or the number could refer to a live one.
    int fd = listener->fd();
    listener->close();
    auto result = oauth_callback_server(fd, state, CallbackServer::short_options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "github-sign-in-failed");
}

// Random and cut requests, a fixed seed and count: the server must neither crash nor end the wait.
TEST(CallbackServerTest, SurvivesGarbage) {
    GitHubOptions options = CallbackServer::short_options();
    // Half of the 300 requests leave their sending side open, and an unfinished one may last until
    // this limit. At 100 ms that is about 15 s, inside the 30 s deadline; at the usual 500 ms it
    // could reach 75 s and end the wait by itself.
    options.callback_receive_limit = std::chrono::milliseconds(100);
    CallbackServer server(options);
    std::mt19937 random(20261216);
    const std::string good = get_request(right("&code=abc"));
    // The expected state never appears whole: with it, a request without a code would end the
    // wait with a failure, as it should.
    std::string near_state(state);
    // Only the last character differs, so a comparison that skipped the end of the state would
    // accept it.
    near_state.back() = 'X';
    const std::string pieces[] = {"GET ",         "/callback?", "state=",   near_state, "&",
                                  "code=",        "%",          "%zz",      "+",        "\r\n",
                                  "\n",           " ",          "\xff\xfe", "\xd0\x92", "\t",
                                  "\xe2\x80\xa8", "error=",     "HTTP/1.1", "/"};
    for (int i = 0; i < 300; ++i) {
        std::string request;
        switch (i % 3) {
            case 0: {  // random bytes
                std::uniform_int_distribution<int> length(1, 6000);
                // The distribution is over int because the standard does not allow character types
                // for it.
                std::uniform_int_distribution<int> byte(0, 255);
                request.resize(static_cast<std::size_t>(length(random)));
                for (char& c : request) {
                    c = static_cast<char>(byte(random));
                }
                break;
            }
            case 1: {  // the good request cut short inside its state
                // The search finds the position just after the state, so even the longest cut
                // loses the state's last character. A cut of 0 gives an empty request.
                std::uniform_int_distribution<std::size_t> cut(0, good.find("&code=abc") - 1);
                request = good.substr(0, cut(random));
                break;
            }
            default: {  // shuffled pieces of a request
                // Both bounds are inclusive, hence the minus one.
                std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
                for (int k = 0; k < 12; ++k) {
                    request += pieces[pick(random)];
                }
                break;
            }
        }
        (void)raw_exchange(server.port(), request, /*close_write=*/i % 2 == 0);
        // Checked after each request, so that a failure names the one that ended the wait.
        ASSERT_FALSE(server.finished()) << "request " << i << " ended the wait";
    }
    auto answer = raw_exchange(server.port(), good);
    ASSERT_TRUE(answer);
    EXPECT_EQ(status_of(*answer), "200 OK");
    EXPECT_EQ(server.result(), Result<std::string>("abc"));
}

}  // namespace
}  // namespace kelvo::test
