#include "fakes/fake_server.h"

#include <stdexcept>

namespace kelvo::test {

FakeServer::FakeServer() {
    // Recorded before routing, so a test that got its answer always sees the request.
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::string path = request.path;
        if (!request.params.empty()) {
            std::string query;
            for (const auto& [key, value] : request.params) {
                query += (query.empty() ? "?" : "&") + key + "=" + value;
            }
            path += query;
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(RecordedRequest{request.method, path,
                                             {request.headers.begin(), request.headers.end()},
                                             request.body});
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("fake server could not bind 127.0.0.1");
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

void FakeServer::stop() {
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

std::string FakeServer::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

}  // namespace kelvo::test
