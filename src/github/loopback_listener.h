#pragma once

#include <cstdint>

#include "support/problem.h"

namespace kelvo {

// A TCP listener on 127.0.0.1 with a port the system chooses; closed when dropped.
class LoopbackListener {
public:
    // Fails with "github-sign-in-failed" and the system's error text.
    [[nodiscard]] static Result<LoopbackListener> bind();

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    void close();

private:
    LoopbackListener(int fd, std::uint16_t port) : m_fd(fd), m_port(port) {}
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace kelvo
