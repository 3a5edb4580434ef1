/*
 * Opens the socket, starts listening and learns the port in one call, so a listener that is
 * returned can already take connections and its port can be put into an address. On a failure the
 * local listener goes out of scope and its UniqueFd closes the socket.
 */
#include "github/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "support/os_error.h"

namespace kelvo {

Result<LoopbackListener> LoopbackListener::bind() {
    LoopbackListener listener(UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0);
    const int fd = listener.fd();
    if (fd < 0) {
        return fail("github-sign-in-failed", os_error_text(errno));
    }
    int reuse = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads back which.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        return fail("github-sign-in-failed", os_error_text(errno));
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("github-sign-in-failed", os_error_text(errno));
    }
    listener.m_port = ntohs(address.sin_port);
    return listener;
}

}  // namespace kelvo
