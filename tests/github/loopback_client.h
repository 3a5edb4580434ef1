#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::test {

// Plays the browser on the loopback callback: sends raw bytes and reads the answer until the
// server closes the connection. An answer of "" means closed unanswered; none means the
// connection could not be made.
inline std::optional<std::string> raw_exchange(std::uint16_t port, std::string_view request,
                                               bool close_write = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    if (close_write) {
        ::shutdown(fd, SHUT_WR);
    }
    std::string answer;
    char buffer[4096];
    while (true) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return answer;
}

inline std::string get_request(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// "404 Not Found" from "HTTP/1.1 404 Not Found\r\n..."; "" for no answer.
inline std::string status_of(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ")) {
        return "";
    }
    return answer.substr(9, answer.find("\r\n") - 9);
}

inline std::string body_of(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

}  // namespace kelvo::test
