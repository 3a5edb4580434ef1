#include "support/http_connections.h"

#include "support/curl_library.h"

namespace kelvo {

HttpConnections::Lease::~Lease() {
    if (m_multi == nullptr) {
        return;
    }
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_idle.push_back(m_multi);
}

HttpConnections::~HttpConnections() {
    for (CURLM* multi : m_idle) {
        (*curl_library())->multi_cleanup(multi);
    }
}

HttpConnections::Lease HttpConnections::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            CURLM* multi = m_idle.back();
            m_idle.pop_back();
            return Lease(*this, multi);
        }
    }
    return Lease(*this, (*curl_library())->multi_init());
}

}  // namespace kelvo
