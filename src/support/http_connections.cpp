/*
 * Keeps a list of the open sockets beside each libcurl multi handle, so that kept connections can
 * be checked before reuse. take wraps an idle or new handle in a Lease, attach points libcurl's
 * socket callbacks at that handle's list, and retire_unclean polls the list. The Lease's
 * destructor returns the handle under the owner's mutex, so the owner must outlive it.
 */
#include "support/http_connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/curl_library.h"

namespace kelvo {
namespace {

curl_socket_t open_socket(void* data, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto& handle = *static_cast<HttpConnections::Handle*>(data);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    handle.sockets.push_back(fd);
    return fd;
}

int close_socket(void* data, curl_socket_t fd) {
    auto& handle = *static_cast<HttpConnections::Handle*>(data);
    // Removed before the close, since the system may give the same number to another socket; one
    // already retired is simply not found.
    std::erase(handle.sockets, fd);
    return ::close(fd);
}

}  // namespace

HttpConnections::Handle::~Handle() {
    // Closing the connections calls close_socket, which still finds this handle.
    (*curl_library())->multi_cleanup(multi);
}

HttpConnections::Lease::~Lease() {
    if (!m_handle) {
        return;
    }
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_idle.push_back(std::move(m_handle));
}

void HttpConnections::Lease::attach(CURL* easy) const {
    const CurlLibrary& curl = **curl_library();
    curl.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    // The handle's address stays the same as its unique_ptr moves between lease and idle list, so
    // later closes still reach it.
    curl.easy_setopt(easy, CURLOPT_OPENSOCKETDATA, m_handle.get());
    curl.easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    curl.easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, m_handle.get());
}

bool HttpConnections::Lease::retire_unclean() const {
    if (!m_handle) {
        return false;
    }
    bool unclean = false;
    std::erase_if(m_handle->sockets, [&](curl_socket_t fd) {
        pollfd watched{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
        // With a zero timeout this never waits: 0 means a quiet connection, which stays listed.
        if (::poll(&watched, 1, 0) <= 0) {
            return false;
        }
        // libcurl closes it when it drops the connection; shut now, it can never pass for alive.
        ::shutdown(fd, SHUT_RDWR);
        unclean = true;
        return true;
    });
    return unclean;
}

HttpConnections::Lease HttpConnections::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(handle));
        }
    }
    CURLM* multi = (*curl_library())->multi_init();
    // A null handle is never put back; attach must not be used with it, as open_socket
    // dereferences the handle.
    return Lease(*this, multi != nullptr ? std::make_unique<Handle>(multi) : nullptr);
}

}  // namespace kelvo
