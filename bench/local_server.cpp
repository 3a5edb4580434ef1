#include "local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace kelvo::bench {

LocalServer::LocalServer(Answer answer, std::size_t kept_body)
    : m_answer(std::move(answer)), m_kept_body(kept_body), m_buffer(1 << 20) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("local server");
        std::exit(1);
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

LocalServer::~LocalServer() {
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

std::string LocalServer::url() const {
    return fmt::format("http://127.0.0.1:{}", m_port);
}

void LocalServer::serve() {
    while (!m_stopping) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        read_and_answer(connection);
        // Closed from this side first, so the waiting closed connections pile up here and not
        // among the client's ports, which would slow its later connections.
        ::shutdown(connection, SHUT_WR);
        char rest[256];
        while (::recv(connection, rest, sizeof rest, 0) > 0) {
        }
        ::close(connection);
    }
}

void LocalServer::read_and_answer(int fd) {
    std::string head;
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, m_buffer.data(), 1 << 16, 0);
        if (got <= 0) {
            return;
        }
        head.append(m_buffer.data(), static_cast<std::size_t>(got));
    }
    Request request;
    request.body = head.substr(end + 4);
    head.resize(end);
    request.line = head.substr(0, head.find("\r\n"));
    std::uint64_t length = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
        at += 2;
        std::string line = head.substr(at, head.find("\r\n", at) - at);
        std::ranges::transform(line, line.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (line.starts_with("content-length:")) {
            length = std::stoull(line.substr(15));
        }
    }
    request.length = request.body.size();
    while (request.length < length) {
        const ssize_t got = ::recv(fd, m_buffer.data(), m_buffer.size(), 0);
        if (got <= 0) {
            return;
        }
        request.length += static_cast<std::uint64_t>(got);
        if (request.body.size() < m_kept_body) {
            request.body.append(m_buffer.data(), std::min(static_cast<std::size_t>(got),
                                                          m_kept_body - request.body.size()));
        }
    }
    m_answer(fd, request);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void reply_json(int fd, std::string_view json) {
    (void)send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                   json.size(), json));
}

void reply_not_found(int fd) {
    (void)send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace kelvo::bench
