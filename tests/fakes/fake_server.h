#pragma once

#include <httplib.h>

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
    void start();
    void stop();

    // "http://127.0.0.1:PORT"
    std::string url() const;
    int port() const { return m_port; }

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace kelvo::test
