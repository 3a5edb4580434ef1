#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
};

// An HTTP server on 127.0.0.1 with a port the system chooses. Register routes on routes()
// before start(); every request is recorded.
class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    httplib::Server& routes() { return m_server; }
    // On `port`, or on one the system chooses when it is 0.
    void start(int port = 0);
    void stop();

    // "http://127.0.0.1:PORT"
    std::string url() const;
    int port() const { return m_port; }

    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // The connections accepted so far. Like a real server, this one keeps a connection open for
    // the client's next request.
    std::size_t connections() const { return m_connections; }

    // Sleeps in a handler, but returns early (true) once stop() has begun, so a slow handler
    // never holds up the end of a test.
    bool pause(std::chrono::milliseconds duration);

    // GET `path`: the head (announcing `total_length` bytes) and `first_part` go out at once,
    // then nothing more until the server stops, when the connection is dropped.
    void serve_stalled_body(const std::string& path, std::string first_part,
                            std::size_t total_length);

private:
    httplib::Server m_server;
    std::condition_variable m_stop_signal;
    bool m_stopping = false;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::atomic<std::size_t> m_connections{0};
};

}  // namespace kelvo::test
