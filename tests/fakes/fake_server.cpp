#include "fakes/fake_server.h"

#include <cstdlib>
#include <stdexcept>

namespace kelvo::test {

namespace {

// httplib's own pool, which is handed each connection as it is accepted.
class CountingPool : public httplib::ThreadPool {
public:
    explicit CountingPool(std::atomic<std::size_t>& count)
        : httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT), m_count(count) {}
    void enqueue(std::function<void()> work) override {
        ++m_count;
        httplib::ThreadPool::enqueue(std::move(work));
    }

private:
    std::atomic<std::size_t>& m_count;
};

}  // namespace

FakeServer::FakeServer() {
    m_server.new_task_queue = [this] { return new CountingPool(m_connections); };
    // httplib closes a connection after five requests by default; GitHub and the service keep
    // one for far more. An idle one is closed after a second: httplib's stop() waits for that
    // while a client still holds one open.
    m_server.set_keep_alive_max_count(1000);
    m_server.set_keep_alive_timeout(1);
    // An answer goes out in two writes; a server that held the second back until the first is
    // acknowledged would make each answer on a kept connection wait for the client's delayed
    // acknowledgement.
    m_server.set_tcp_nodelay(true);
    // Recorded once the body has been read and before the answer is written, so a test that
    // got its answer always sees the whole request.
    m_server.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::string path = request.path;
        if (!request.params.empty()) {
            std::string query;
            for (const auto& [key, value] : request.params) {
                query += (query.empty() ? "?" : "&") + key + "=" + value;
            }
            path += query;
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(RecordedRequest{
            request.method, path, {request.headers.begin(), request.headers.end()}, request.body});
    });
}

FakeServer::~FakeServer() {
    stop();
}

namespace {

// A proxy set for the machine (as some CI runners do) must not carry requests meant for us.
// The exception is made whether or not a proxy is set yet: it is made once per process, and a
// test may set a proxy after an earlier test started the first server.
void bypass_proxies_for_loopback() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* list : {"no_proxy", "NO_PROXY"}) {
            const char* current = std::getenv(list);
            std::string value = current != nullptr && *current != '\0'
                                    ? std::string(current) + ",127.0.0.1,localhost"
                                    : "127.0.0.1,localhost";
            ::setenv(list, value.c_str(), 1);
        }
    });
}

}  // namespace

void FakeServer::start(int port) {
    bypass_proxies_for_loopback();
    if (port == 0) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
    } else if (m_server.bind_to_port("127.0.0.1", port)) {
        m_port = port;
    }
    if (m_port <= 0) {
        throw std::runtime_error("fake server could not bind 127.0.0.1" +
                                 (port == 0 ? std::string() : ":" + std::to_string(port)));
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Until the listener runs, httplib's stop() does nothing and a quick test would hang in
    // the join at its end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server.is_running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("fake server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop_signal.notify_all();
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

bool FakeServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_stop_signal.wait_for(lock, duration, [this] { return m_stopping; });
}

void FakeServer::serve_stalled_body(const std::string& path, std::string first_part,
                                    std::size_t total_length) {
    m_server.Get(path, [this, first_part, total_length](const httplib::Request&,
                                                        httplib::Response& response) {
        response.set_content_provider(
            total_length, "application/octet-stream",
            [this, first_part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0 && !first_part.empty()) {
                    sink.write(first_part.data(), first_part.size());
                }
                pause(std::chrono::minutes(5));
                return false;
            });
    });
}

}  // namespace kelvo::test
