/*
 * Runs an HTTP client against a fake server and checks the helpers that turn an answer into JSON,
 * text or a problem. A server test registers its routes, starts the server, sends through a client
 * from client_with, then compares the outcome and often the requests the server recorded. Failure
 * has two levels: send itself fails when no final answer is reached, while a body that breaks
 * after its head gives a response with body_error set, unless it was being saved to a file.
 * send_checked folds both levels, error statuses and bodies that are not JSON into one problem,
 * whose exact wording is checked.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "fakes/fake_server.h"
#include "fakes/temp_folder.h"
#include "support/stop.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// The argument is the client's time limit in seconds for a request that sets none of its own. The
// check is an EXPECT because the ASSERT macros return without a value and so cannot be used in a
// function that returns a client.
HttpClient client_with(std::uint64_t seconds) {
    auto client = HttpClient::create(seconds);
    EXPECT_TRUE(client.has_value());
    return *client;
}

// An answer that promises 1000 bytes and ends the connection after 13.
void serve_cut_body(FakeServer& server, const std::string& path) {
    // The handler captures nothing, so it stays valid after this function returns, when the server
    // calls it.
    server.routes().Get(path, [](const httplib::Request&, httplib::Response& response) {
        // The size given here becomes the promised Content-Length. Returning false after the 13
        // bytes of the text tells httplib to give up on the answer, so the client sees the
        // connection end with 987 bytes still owed.
        response.set_content_provider(1000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("only a little", 13);
                                          return false;
                                      });
    });
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry over
// from one test to the next.
class HttpClientTest : public testing::Test {
protected:
    // The path must begin with a slash, as it is appended to the server's address unchanged. The
    // tests call this once the server has been started.
    std::string url(const std::string& path) const { return server.url() + path; }

    FakeServer server;
};

TEST_F(HttpClientTest, SendsTheUserAgentAndTheDefaultAccept) {
    server.routes().Get("/json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"answer":42})", "application/json");
    });
    server.start();

    // The last argument is the problem code for an answer with an error status. It plays no part
    // here, since the answer is a 200 with valid JSON.
    auto json = send_checked(client_with(5), HttpRequest{.url = url("/json")}, "github-failed");

    ASSERT_TRUE(json.has_value()) << to_string(json.error());
    EXPECT_EQ((*json)["answer"], 42);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Counting first matters: find alone would also succeed if the header had been sent twice.
    EXPECT_EQ(requests[0].headers.count("User-Agent"), 1u);
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "kelvopost");
    EXPECT_EQ(requests[0].headers.count("Accept"), 1u);
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "*/*");
}

TEST_F(HttpClientTest, AnAcceptOfTheRequestReplacesTheDefault) {
    server.routes().Get("/json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("[]", "application/json");
    });
    server.start();

    HttpRequest request{
        .url = url("/json"),
        .headers = {{"Accept", "application/vnd.github+json"}, {"Authorization", "Bearer token"}}};
    auto json = send_checked(client_with(5), request, "github-failed");

    ASSERT_TRUE(json.has_value()) << to_string(json.error());
    EXPECT_TRUE(json->is_array());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("Accept"), 1u);
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer token");
}

// One client sends five requests in turn, so the recorded order matches the order of the array and
// each can be checked by its index.
TEST_F(HttpClientTest, SendsMethodBodyAndOnlyTheContentTypeGiven) {
    const auto echo = [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok":true})", "application/json");
    };
    server.routes().Post("/items", echo);
    server.routes().Put("/items", echo);
    server.routes().Patch("/items", echo);
    server.routes().Delete("/items", echo);
    server.start();
    const HttpClient client = client_with(5);

    // Covers a body with a content type, a body without one, a large body of 3 << 20 = 3,145,728
    // bytes, and two methods with no body at all. The last two must arrive as empty bodies, not
    // fail for want of one.
    const HttpRequest requests[] = {
        {.method = "POST",
         .url = url("/items"),
         .headers = {{"Content-Type", "application/json"}},
         .body = R"({"name":"x"})"},
        {.method = "PUT", .url = url("/items"), .body = "raw bytes"},
        {.method = "PATCH", .url = url("/items"), .body = std::string(3 << 20, 'p')},
        {.method = "DELETE", .url = url("/items")},
        {.method = "POST", .url = url("/items")},
    };
    for (const auto& request : requests) {
        auto json = send_checked(client, request, "github-failed");
        EXPECT_TRUE(json.has_value()) << request.method;
    }

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"name":"x"})");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "raw bytes");
    // The client must not make up a content type for a body whose request names none.
    EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
    EXPECT_EQ(seen[2].method, "PATCH");
    EXPECT_EQ(seen[2].body.size(), 3u << 20);
    // The large body is the one to check here: a client may announce a big upload with an Expect
    // header and wait for the server's consent, and this one must send it straight away.
    EXPECT_EQ(seen[2].headers.count("Expect"), 0u);
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[3].body, "");
    EXPECT_EQ(seen[4].method, "POST");
    EXPECT_EQ(seen[4].body, "");
}

// One row of the table below: what the server answers and the problem expected from it. The name
// serves as the route's path and as the label of a failed check, so it has to be unique and fit
// for a URL.
struct AnswerCase {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string code;
    std::string detail;
};

// The status decides first. With a success status the fault lies in the body, so the code is
// "network" with a fixed detail. With another status the caller's code is used, and the detail is
// the number, the phrase and the body, joined by spaces.
TEST_F(HttpClientTest, SendCheckedTurnsEveryUnusableAnswerIntoAProblem) {
    // A 302 without a Location cannot be followed and counts as an error answer; its empty body
    // leaves the space after "Found". The byte E9 is read by the declared charset, quoted or not,
    // and becomes C3 A9 in UTF-8. An unknown charset is read as UTF-8, where the invalid byte FF
    // becomes U+FFFD. The 100,000 nested brackets are well-formed JSON, yet must be refused as
    // undecodable. "a\xFF" and "b" are separate literals because a hex escape would take the b as
    // another digit.
    const AnswerCase cases[] = {
        {"no-content", 204, "", "", "network", "error decoding response body"},
        {"empty", 200, "", "application/json", "network", "error decoding response body"},
        {"html", 200, "<html>hi</html>", "text/html", "network", "error decoding response body"},
        {"truncated", 201, R"({"a":)", "application/json", "network",
         "error decoding response body"},
        {"missing", 404, R"({"message":"Not Found"})", "application/json", "github-failed",
         R"(404 Not Found {"message":"Not Found"})"},
        {"broken", 500, "boom", "text/plain", "github-failed", "500 Internal Server Error boom"},
        {"odd", 599, "x", "text/plain", "github-failed", "599 <unknown status code> x"},
        {"no-location", 302, "", "", "github-failed", "302 Found "},
        {"nested-too-deep", 200,
         "{\"error\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "application/json", "network", "error decoding response body"},
        {"latin", 400, "caf\xE9", "text/plain; charset=ISO-8859-1", "github-failed",
         "400 Bad Request caf\xC3\xA9"},
        {"quoted-charset", 400, "caf\xE9", "text/plain; charset=\"iso-8859-1\"", "github-failed",
         "400 Bad Request caf\xC3\xA9"},
        {"bad-utf8", 422,
         "a\xFF"
         "b",
         "text/plain", "github-failed",
         "422 Unprocessable Entity a\uFFFD"
         "b"},
        {"unknown-charset", 403, "ok\xFF", "text/plain; charset=no-such-thing", "github-failed",
         "403 Forbidden ok\uFFFD"},
    };
    for (const auto& c : cases) {
        // The row is captured by value, so each handler owns the strings it answers with.
        server.routes().Get(std::string("/") + c.name,
                            [c](const httplib::Request&, httplib::Response& response) {
                                response.status = c.status;
                                // The "no-content" and "no-location" rows have no content type and
                                // so send neither body nor Content-Type. The "empty" row does name
                                // a type, which makes it a JSON answer of zero bytes.
                                if (!c.content_type.empty()) {
                                    response.set_content(c.body, c.content_type.c_str());
                                }
                            });
    }
    server.start();
    const HttpClient client = client_with(5);

    for (const auto& c : cases) {
        auto json = send_checked(client, HttpRequest{.url = url(std::string("/") + c.name)},
                                 "github-failed");
        ASSERT_FALSE(json.has_value()) << c.name;
        EXPECT_EQ(json.error(), make_problem(c.code, c.detail)) << c.name;
    }
}

// The cut counts characters, not bytes, and adds no mark where the text ends. The ASCII body alone
// could not tell the two ways of counting apart.
TEST_F(HttpClientTest, ErrorBodiesAreCutAfterFourHundredCharacters) {
    std::string ascii;
    for (int i = 0; i < 1000; ++i) {
        // The running alphabet makes a cut at the wrong place or a shifted start visible: the last
        // character kept, at index 399, is 'j', as 399 % 26 is 9.
        ascii.push_back(static_cast<char>('a' + i % 26));
    }
    std::string accented;
    for (int i = 0; i < 1000; ++i) {
        accented += "\xC3\xA9";
    }
    server.routes().Get("/ascii", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(ascii, "text/plain");
    });
    server.routes().Get("/accented", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(accented, "text/plain; charset=utf-8");
    });
    server.start();
    const HttpClient client = client_with(5);

    auto first = send_checked(client, HttpRequest{.url = url("/ascii")}, "repo-missing");
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), make_problem("repo-missing", "404 Not Found " + ascii.substr(0, 400)));

    auto second = send_checked(client, HttpRequest{.url = url("/accented")}, "repo-missing");
    ASSERT_FALSE(second.has_value());
    // Each accented letter takes two bytes, so 400 characters are 800 bytes. A cut at 400 bytes
    // would leave just 200 letters, and a cut at an odd byte would split one.
    EXPECT_EQ(second.error(),
              make_problem("repo-missing", "404 Not Found " + accented.substr(0, 800)));
}

// Once body_error is set, the part of the body that did arrive is left out of the detail. The
// status line and its separating space remain, as they do for an empty body.
TEST(ProblemFromResponse, AnUnreadableBodyLeavesTheTrailingSpace) {
    HttpResponse response{
        .status = 503, .body = "partial", .body_error = "error decoding response body"};
    EXPECT_EQ(problem_from_response("github-failed", response),
              make_problem("github-failed", "503 Service Unavailable "));
}

// The number 299 lies in the success range but has no standard phrase, so the fallback depends on
// the exact number and not on its class. Zero, which no server sends as a status, takes the same
// fallback.
TEST(ReasonPhrase, StandardPhrasesAndUnknownNumbers) {
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(418), "I'm a teapot");
    EXPECT_EQ(reason_phrase(422), "Unprocessable Entity");
    EXPECT_EQ(reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
    EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

// A reason sent by the server wins even if it is not the standard one, as with "Gone Fishing". An
// empty reason is filled in from the status number. Statuses in the 400s are named client errors;
// the others in the table are server errors, the 302 among them.
TEST(StatusErrorText, NamesTheKindTheStatusAndTheAddress) {
    struct Case {
        long status;
        std::string reason;
        std::string expected;
    };
    const Case cases[] = {
        {404, "Not Found", "HTTP status client error (404 Not Found) for url (https://h/x)"},
        {404, "", "HTTP status client error (404 Not Found) for url (https://h/x)"},
        {410, "Gone Fishing", "HTTP status client error (410 Gone Fishing) for url (https://h/x)"},
        {503, "", "HTTP status server error (503 Service Unavailable) for url (https://h/x)"},
        {302, "", "HTTP status server error (302 Found) for url (https://h/x)"},
        {599, "", "HTTP status server error (599 <unknown status code>) for url (https://h/x)"},
    };
    for (const auto& c : cases) {
        HttpResponse response{.status = c.status, .reason = c.reason, .url = "https://h/x"};
        EXPECT_EQ(status_error_text(response), c.expected);
    }
}

// The request goes to /start, but what comes back describes /headers, the end of the redirect. A
// plain send is used because the 404 must come back as a response with its details, not as a
// problem.
TEST_F(HttpClientTest, ResponseKeepsReasonHeadersAndFinalAddress) {
    server.routes().Get("/start", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/headers");
    });
    server.routes().Get("/headers", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_header("X-Repeated", "first");
        response.set_header("X-Repeated", "second");
        response.set_content("gone", "text/plain");
    });
    server.start();

    auto response = client_with(5).send(HttpRequest{.url = url("/start")});

    ASSERT_TRUE(response.has_value()) << to_string(response.error());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->reason, "Not Found");
    EXPECT_EQ(response->body, "gone");
    EXPECT_EQ(response->url, url("/headers"));
    // Header names are looked up without regard to case, and of a repeated header the last value
    // is returned.
    EXPECT_EQ(response->header("x-repeated"), "second");
    EXPECT_EQ(response->header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response->header("location"), std::nullopt);  // the redirect's head is not kept
    EXPECT_FALSE(response->body_error.has_value());
}

// The number in the path is the count of redirects still to come, so /hop/10 needs exactly ten to
// reach the JSON at /hop/0 and /hop/11 needs one too many.
TEST_F(HttpClientTest, FollowsUpToTenRedirects) {
    server.routes().Get(R"(/hop/(\d+))",
                        [](const httplib::Request& request, httplib::Response& response) {
                            // The first match is the number captured by the route's pattern, which
                            // admits digits alone, so stoi gets no other text.
                            const int left = std::stoi(request.matches[1]);
                            if (left == 0) {
                                response.set_content(R"({"arrived":true})", "application/json");
                            } else {
                                response.set_redirect("/hop/" + std::to_string(left - 1));
                            }
                        });
    server.routes().Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop", 302);
    });
    server.start();
    const HttpClient client = client_with(5);

    auto ten = send_checked(client, HttpRequest{.url = url("/hop/10")}, "github-failed");
    ASSERT_TRUE(ten.has_value()) << to_string(ten.error());
    EXPECT_EQ((*ten)["arrived"], true);

    auto eleven = send_checked(client, HttpRequest{.url = url("/hop/11")}, "github-failed");
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().code, "network");
    // From /hop/11, ten redirects lead to /hop/1. Its answer is the eleventh redirect and is not
    // followed, so the error names /hop/1 and not the address first asked for.
    EXPECT_EQ(eleven.error().detail, "error following redirect for url (" + url("/hop/1") + ")");

    // A page that redirects to itself ends at the same limit with the same error. Its address is
    // the same at each step, so it is also the one named.
    auto loop = client.send(HttpRequest{.url = url("/loop")});
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(),
              make_problem("network", "error following redirect for url (" + url("/loop") + ")"));
}

// Following the redirect and passing on the credentials are separate matters: the second request
// must arrive, but without the Authorization header, since its host name differs from the one the
// caller addressed.
TEST_F(HttpClientTest, CredentialsStayWithTheHostTheyWereMeantFor) {
    server.routes().Get("/archive", [this](const httplib::Request&, httplib::Response& response) {
        // Another host name for the same server, as archive downloads move to another host.
        response.set_redirect("http://localhost:" + std::to_string(server.port()) + "/elsewhere");
    });
    server.routes().Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();

    HttpRequest request{.url = url("/archive"), .headers = {{"Authorization", "Bearer secret"}}};
    auto json = send_checked(client_with(5), request, "github-failed");

    ASSERT_TRUE(json.has_value()) << to_string(json.error());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
    // Confirms that the second record is the redirected request, so the missing header below is
    // not taken from the wrong one.
    EXPECT_EQ(requests[1].path, "/elsewhere");
    EXPECT_EQ(requests[1].headers.count("Authorization"), 0u);
}

// The server holds back its whole answer, so the one-second limit runs out before any head
// arrives. That makes it a failure to send, unlike a stall in the body after the head.
TEST_F(HttpClientTest, AnswerLaterThanTheLimitFailsAsASendError) {
    server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
        server.pause(60s);
        response.set_content("{}", "application/json");
    });
    server.start();

    // The steady clock is used because a change of the system time during the wait must not alter
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    auto json = send_checked(client_with(1), HttpRequest{.url = url("/slow")}, "github-failed");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(),
              make_problem("network", "error sending request for url (" + url("/slow") + ")"));
    EXPECT_LT(elapsed, 30s);  // gave up on its own limit, not when the server answered
}

TEST_F(HttpClientTest, AStoppedTaskGivesUpItsRequest) {
    server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
        server.pause(60s);
        response.set_content("{}", "application/json");
    });
    server.start();

    // The client's limit is far past the server's answer: without the stop, the answer comes.
    std::stop_source stop;
    // The scope is opened inside the task because that is the thread that sends the request; the
    // token is copied into the task, while the source stays here to ask for the stop.
    auto sent = std::async(std::launch::async, [&, token = stop.get_token()] {
        StopScope scope(token);
        return send_checked(client_with(600), HttpRequest{.url = url("/slow")}, "github-failed");
    });
    // Gives the task time to start and get its request under way, so that the stop interrupts a
    // waiting request.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
    // Waits for the task to end. If the stop had no effect, the server would answer with "{}"
    // after its pause, and the check for a failure below would not hold.
    const auto json = sent.get();
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(),
              make_problem("network", "error sending request for url (" + url("/slow") + ")"));
}

TEST_F(HttpClientTest, TheRequestsOwnLimitReplacesTheClients) {
    // Later than the client's limit of a second, far earlier than the request's own.
    server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
        server.pause(1500ms);
        response.set_content(R"({"late":true})", "application/json");
    });
    // Far later than the request's own limit, far earlier than the client's: only the request's
    // own limit can end it before the answer comes.
    server.routes().Get("/slower", [this](const httplib::Request&, httplib::Response& response) {
        server.pause(60s);
        response.set_content(R"({"late":true})", "application/json");
    });
    server.start();

    // Both directions are needed. Here the request's limit is the longer one: taking the smaller
    // of the two limits would end it after one second, before the answer at 1.5 seconds.
    auto longer = send_checked(
        client_with(1), HttpRequest{.url = url("/slow"), .timeout_seconds = 60}, "github-failed");
    ASSERT_TRUE(longer.has_value()) << to_string(longer.error());

    // Now the request's limit is the shorter one. Taking the larger of the two limits would pass
    // the case above but wait here until the answer came.
    auto shorter =
        send_checked(client_with(600), HttpRequest{.url = url("/slower"), .timeout_seconds = 1},
                     "github-failed");
    ASSERT_FALSE(shorter.has_value());
    EXPECT_EQ(shorter.error().code, "network");
}

// The limit also covers the reading of the body. As the head has already arrived, send succeeds
// with status 200 and records the failure in body_error.
TEST_F(HttpClientTest, ABodyThatStallsAfterTheHeadFailsOnTheBody) {
    server.serve_stalled_body("/stall", "first bytes", 1 << 20);
    server.start();
    const HttpClient client = client_with(1);

    auto response = client.send(HttpRequest{.url = url("/stall")});
    ASSERT_TRUE(response.has_value()) << to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_error, "error decoding response body");

    // The same answer through send_checked becomes a problem whose detail is the text of
    // body_error, so a caller who wants JSON need not look at that field.
    auto json = send_checked(client, HttpRequest{.url = url("/stall")}, "github-failed");
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(), make_problem("network", "error decoding response body"));
}

// A connection that ends too early has a different text from one that stalls, so the two causes
// can be told apart by body_error.
TEST_F(HttpClientTest, AConnectionCutInTheBodyIsABodyError) {
    serve_cut_body(server, "/cut");
    server.start();

    auto response = client_with(5).send(HttpRequest{.url = url("/cut")});

    ASSERT_TRUE(response.has_value()) << to_string(response.error());
    EXPECT_EQ(response->body_error, "request or response body error");
}

// An answer held in memory stops at its limit, however much the server would send: a body of
// exactly the limit is kept, one byte more or an endless one ends the transfer.
TEST_F(HttpClientTest, ABodyHeldInMemoryIsBoundedInSize) {
    // Built from the client's own constant, so the body stays exactly at the limit if that
    // constant changes. The expected message further down spells out the size and would have to be
    // changed with it.
    const std::string whole(answer_body_limit, 'x');
    server.routes().Get("/at-limit", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(whole, "text/plain");
    });
    server.routes().Get("/past-limit", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(whole + "x", "application/json");
    });
    server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        // A chunked answer announces no length, so the client cannot refuse it by its head and has
        // to count what arrives. Each call writes 65,536 bytes. The provider ends when a write
        // fails, as it does once the client hangs up, or when pause returns true.
        response.set_chunked_content_provider(
            "application/json", [this](std::size_t, httplib::DataSink& sink) {
                const std::string chunk(1 << 16, '[');
                return sink.write(chunk.data(), chunk.size()) && !server.pause(0ms);
            });
    });
    server.start();
    const HttpClient client = client_with(20);

    const auto kept = client.send(HttpRequest{.url = url("/at-limit")});
    ASSERT_TRUE(kept) << to_string(kept.error());
    EXPECT_FALSE(kept->body_error);
    EXPECT_EQ(kept->body.size(), answer_body_limit);

    const std::string too_long = "response body larger than 16 MiB";
    const auto past = client.send(HttpRequest{.url = url("/past-limit")});
    ASSERT_TRUE(past) << to_string(past.error());
    EXPECT_EQ(past->status, 200);
    EXPECT_EQ(past->body_error, too_long);
    // A body over the limit is dropped, not shortened to fit, so nobody can take its beginning for
    // the whole.
    EXPECT_TRUE(past->body.empty());
    const auto checked =
        send_checked(client, HttpRequest{.url = url("/past-limit")}, "github-failed");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), make_problem("network", too_long));

    // The limit holds for error statuses too. With body_error set, the problem made from this 500
    // has no body text and ends in the space after the phrase.
    const auto endless = client.send(HttpRequest{.url = url("/endless")});
    ASSERT_TRUE(endless) << to_string(endless.error());
    EXPECT_EQ(endless->body_error, too_long);
    EXPECT_EQ(problem_from_response("github-failed", *endless),
              make_problem("github-failed", "500 Internal Server Error "));
}

// Makes repeatable bytes in which a lost, repeated or swapped block shows. The values run from 0
// to 250, and i / 4096 moves the pattern on by one in each block: byte 0 is 0, byte 1 is 31, and
// byte 4096 is (126976 + 1) % 251 = 222. Blocks of 4096 bytes match only if they lie a multiple of
// 251 blocks apart.
std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 4096) % 251);
    }
    return bytes;
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, the same as an empty file, so a test that must tell them apart has to check for
// existence as well.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HttpClientTest, ASavedAnswerGoesToItsFileAndAnErrorAnswerLeavesItAlone) {
    const std::string payload = pattern_bytes(3 << 20);
    server.routes().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(payload, "application/octet-stream");
    });
    server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/file");
    });
    server.routes().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    server.routes().Get("/refused", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(std::string(200'000, 'e'), "text/plain");
    });
    server.start();
    const HttpClient client = client_with(10);
    test::TempFolder folder;
    const auto target = folder / "saved";

    // The path redirects first, so this also shows that the file receives the body of the final
    // answer. The body field stays empty because the bytes went to the file.
    auto saved = client.send(HttpRequest{.url = url("/moved"), .save_to = target});
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_EQ(saved->status, 200);
    EXPECT_EQ(saved->body, "");
    EXPECT_FALSE(saved->body_error);
    // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes of binary
    // data.
    EXPECT_TRUE(file_text(target) == payload) << "the file holds the whole body";

    // An error answer neither makes nor truncates the file; its start stays for the detail.
    auto refused = client.send(HttpRequest{.url = url("/refused"), .save_to = target});
    ASSERT_TRUE(refused) << to_string(refused.error());
    EXPECT_EQ(refused->status, 404);
    // Of the 200,000 bytes sent, just the first error_body_limit are kept in memory, and that is
    // not an error. The detail below then takes 400 characters from them.
    EXPECT_EQ(refused->body, std::string(error_body_limit, 'e'));
    EXPECT_FALSE(refused->body_error);
    EXPECT_TRUE(file_text(target) == payload);
    EXPECT_EQ(problem_from_response("github-failed", *refused),
              make_problem("github-failed", "404 Not Found " + std::string(400, 'e')));

    auto empty = client.send(HttpRequest{.url = url("/empty"), .save_to = folder / "empty"});
    ASSERT_TRUE(empty);
    // A success without a body still makes its file. This check is needed because file_text would
    // return an empty string for a missing file too.
    EXPECT_TRUE(std::filesystem::exists(folder / "empty"));
    EXPECT_EQ(file_text(folder / "empty"), "");

    // The parent folder does not exist and is not created for the caller. The problem then carries
    // the request's own file_error_code, with the system's message for error 2 as its detail.
    auto unwritable = client.send(HttpRequest{
        .url = url("/file"), .save_to = folder / "no-folder" / "saved", .file_error_code = "x"});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), make_problem("x", "No such file or directory (os error 2)"));
}

// A saved file that holds only part of the body is of no use: the request fails, as a stall or a
// cut in a body held in memory fails its read.
TEST_F(HttpClientTest, ASavedBodyThatDoesNotArriveWholeFailsTheRequest) {
    server.serve_stalled_body("/stall", "first bytes", 1 << 20);
    serve_cut_body(server, "/cut");
    server.start();
    // The stall ends only when the client's limit runs out, so a limit of one second keeps the
    // test short.
    const HttpClient client = client_with(1);
    test::TempFolder folder;
    struct Case {
        std::string path;
        std::string detail;
    };
    const Case cases[] = {{"/stall", "error decoding response body"},
                          {"/cut", "request or response body error"}};
    for (const auto& c : cases) {
        auto saved = client.send(HttpRequest{.url = url(c.path), .save_to = folder / "saved"});
        ASSERT_FALSE(saved) << c.path;
        EXPECT_EQ(saved.error(), make_problem("network", c.detail)) << c.path;

        // The same path without a file: send now succeeds, and the failure comes out when the body
        // is read. Both readers must report the same code and detail as the saved request did.
        auto held = client.send(HttpRequest{.url = url(c.path)});
        ASSERT_TRUE(held) << to_string(held.error());
        EXPECT_EQ(read_body(*held), Result<std::string_view>(fail("network", c.detail)));
        EXPECT_EQ(read_json(*held), Result<nlohmann::json>(fail("network", c.detail)));
    }
}

// The optional second argument replaces the default problem for text that does not parse.
// read_body does not look at the format, so it returns the HTML that read_json refuses.
TEST(ReadJson, AWholeBodyIsParsedAndAnyOtherIsTheCallersProblem) {
    const HttpResponse json{.status = 200, .body = R"({"a":1})"};
    EXPECT_EQ(read_json(json), Result<nlohmann::json>(nlohmann::json{{"a", 1}}));
    const Problem not_json = make_problem("github-sign-in-failed", "not JSON");
    const HttpResponse text{.status = 200, .body = "<html>"};
    EXPECT_EQ(read_json(text),
              Result<nlohmann::json>(fail("network", "error decoding response body")));
    EXPECT_EQ(read_json(text, not_json), Result<nlohmann::json>(std::unexpected(not_json)));
    // The body would parse, but body_error is checked first. It also outranks the caller's
    // problem: a broken transfer is reported as "network" with its own text, not as an answer of
    // the wrong format.
    const HttpResponse broken{.status = 200, .body = R"({"a":1})", .body_error = "cut"};
    EXPECT_EQ(read_json(broken, not_json), Result<nlohmann::json>(fail("network", "cut")));
    EXPECT_EQ(read_body(text), Result<std::string_view>("<html>"));
}

TEST_F(HttpClientTest, ABodyFileIsSentAsItIsRead) {
    const auto record = [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    };
    server.routes().Put("/blob", record);
    server.routes().Post("/blob", record);
    // A 307 asks for the same method and body at the new address, so the client has to go back to
    // the start of the file and send it a second time.
    server.routes().Put("/kept-method", [](const httplib::Request&, httplib::Response& response) {
        response.status = 307;
        response.set_header("Location", "/blob");
    });
    server.start();
    const HttpClient client = client_with(10);
    test::TempFolder folder;
    const std::string payload = pattern_bytes(5 << 20);
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete before a request reads it.
    std::ofstream(folder / "body", std::ios::binary) << payload;
    std::ofstream(folder / "nothing", std::ios::binary) << "";

    const HttpRequest requests[] = {
        {.method = "PUT", .url = url("/blob"), .body_file = folder / "body"},
        {.method = "POST", .url = url("/blob"), .body_file = folder / "body"},
        {.method = "PUT", .url = url("/kept-method"), .body_file = folder / "body"},
        {.method = "PUT", .url = url("/blob"), .body_file = folder / "nothing"},
    };
    for (const auto& request : requests) {
        auto sent = send_checked(client, request, "github-failed");
        EXPECT_TRUE(sent) << request.method << " " << request.url;
    }
    const auto seen = server.requests();
    // Four requests leave five records, since the third is seen at /kept-method and again at
    // /blob.
    ASSERT_EQ(seen.size(), 5u);
    // Indices 0, 1 and 3 are the requests that end at /blob with the full payload. Index 2 is the
    // one answered by the redirect, and index 4 carries the empty file.
    for (const std::size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].body == payload);
        EXPECT_EQ(seen[i].headers.count("Content-Type"), 0u);
        EXPECT_EQ(seen[i].headers.count("Expect"), 0u);
        // The length is stated up front, here 5 << 20 = 5,242,880 bytes, so a body from a file is
        // not sent in chunks of unknown total.
        EXPECT_EQ(seen[i].headers.find("Content-Length")->second, std::to_string(payload.size()));
    }
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[3].method, "PUT") << "the body is sent again after the redirect";
    EXPECT_EQ(seen[4].body, "");

    // Forgets the five earlier requests, so that the final check speaks of the missing file alone:
    // the failure must come before any request reaches the server.
    server.clear_requests();
    auto missing = client.send(
        HttpRequest{.method = "PUT", .url = url("/blob"), .body_file = folder / "absent"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              make_problem("write-failed", "No such file or directory (os error 2)"));
    EXPECT_TRUE(server.requests().empty());
}

// Three stages of failure: the first address is valid but nothing answers, the second has a scheme
// the client does not accept, and the third lacks its closing bracket and cannot be parsed. The
// first two name the address; the last does not.
TEST(HttpClientAddresses, FailuresWithoutAnAnswerNameTheAddress) {
    const HttpClient client = client_with(5);
    struct Case {
        std::string url;
        std::string expected;
    };
    // Port 1 on the loopback address has no listener here.
    const Case cases[] = {
        {"http://127.0.0.1:1/x", "error sending request for url (http://127.0.0.1:1/x)"},
        {"ftp://127.0.0.1/file", "builder error for url (ftp://127.0.0.1/file)"},
        {"http://[::1", "builder error"},
    };
    for (const auto& c : cases) {
        auto json = send_checked(client, HttpRequest{.url = c.url}, "github-failed");
        ASSERT_FALSE(json.has_value()) << c.url;
        EXPECT_EQ(json.error(), make_problem("network", c.expected)) << c.url;
    }
}

}  // namespace
}  // namespace kelvo
