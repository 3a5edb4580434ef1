#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kelvo {

// The connections one HTTP client keeps open between its requests, so that the requests of one
// operation to the same host share a connection and pay for one handshake. libcurl keeps them in
// a multi handle, which only one thread may use at a time: a request takes an idle handle, or a
// new one when every handle is in use on another thread, and gives it back when it ends. The
// requests of one thread thus go one after the other over what its earlier ones left open, and
// two threads at once never share a handle. The connections close when the last copy of the
// client is gone.
class HttpConnections {
public:
    // One multi handle and the sockets of its connections, as its requests opened them.
    struct Handle {
        explicit Handle(CURLM* handle) : multi(handle) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        CURLM* multi;
        std::vector<curl_socket_t> sockets;
    };

    // One request's use of a handle; it goes back to the idle ones when this ends.
    class Lease {
    public:
        Lease(HttpConnections& owner, std::unique_ptr<Handle> handle)
            : m_owner(owner), m_handle(std::move(handle)) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Null when libcurl could not make a handle.
        [[nodiscard]] CURLM* get() const { return m_handle ? m_handle->multi : nullptr; }
        // The request's sockets are opened through the handle, so that it knows them, and
        // without close-on-exec libcurl would let every child inherit them.
        void attach(CURL* easy) const;
        // True when a kept connection has bytes waiting that no request asked for (a server that
        // sent more than its answer) or has been hung up: libcurl would take those bytes for the
        // next answer. Such a connection is shut and no longer counted; the request must open a
        // fresh one rather than reuse what the handle holds.
        [[nodiscard]] bool retire_unclean() const;

    private:
        HttpConnections& m_owner;
        std::unique_ptr<Handle> m_handle;
    };

    HttpConnections() = default;
    ~HttpConnections() = default;
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // Call only once libcurl is loaded.
    [[nodiscard]] Lease take();

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Handle>> m_idle;
};

}  // namespace kelvo
