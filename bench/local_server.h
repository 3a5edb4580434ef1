#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::bench {

// A request as the local server read it.
struct Request {
    std::string line;          // "PUT /api/blobs/… HTTP/1.1"
    std::string body;          // its start, as much as the server keeps
    std::uint64_t length = 0;  // the whole body's, all of it read
};

// Just enough of HTTP/1.1 for a benchmark's stand-in of a server on 127.0.0.1: one connection
// at a time, one request on each, answered by `answer` on the connection's descriptor.
class LocalServer {
public:
    using Answer = std::function<void(int fd, Request& request)>;

    // Keeps the first `kept_body` bytes of each body and reads the rest through.
    LocalServer(Answer answer, std::size_t kept_body);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    [[nodiscard]] std::string url() const;

private:
    void serve();
    void read_and_answer(int fd);

    Answer m_answer;
    std::size_t m_kept_body;
    std::vector<char> m_buffer;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

[[nodiscard]] bool send_all(int fd, std::string_view bytes);
void reply_json(int fd, std::string_view json);
void reply_not_found(int fd);

}  // namespace kelvo::bench
