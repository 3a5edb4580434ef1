#pragma once

#include <curl/curl.h>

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
    // One request's use of a handle; it goes back to the idle ones when this ends.
    class Lease {
    public:
        Lease(HttpConnections& owner, CURLM* multi) : m_owner(owner), m_multi(multi) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        // Null when libcurl could not make a handle.
        [[nodiscard]] CURLM* get() const { return m_multi; }

    private:
        HttpConnections& m_owner;
        CURLM* m_multi;
    };

    HttpConnections() = default;
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // Call only once libcurl is loaded.
    [[nodiscard]] Lease take();

private:
    std::mutex m_mutex;
    std::vector<CURLM*> m_idle;
};

}  // namespace kelvo
