#pragma once

#include <cstdint>
#include <utility>

#include "support/files.h"
#include "support/problem.h"

namespace kelvo {

// A TCP listener on 127.0.0.1 with a port the system chooses; closed when dropped.
class LoopbackListener {
public:
    // Fails with "github-sign-in-failed" and the system's error text.
    [[nodiscard]] static Result<LoopbackListener> bind();

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    void close() { m_fd = UniqueFd(); }

private:
    LoopbackListener(UniqueFd fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}
    UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

}  // namespace kelvo
