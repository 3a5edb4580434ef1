/*
 * Ties the fake servers to the addresses in the built-in settings: construction installs the fake
 * GitHub on its server, and start() then binds each server to the port cut from its address.
 */
#include "loopback_fakes.h"

#include <stdexcept>

namespace kelvo::test {

int loopback_port(const std::string& address) {
    const std::string host = "http://127.0.0.1:";
    if (!address.starts_with(host)) {
        throw std::invalid_argument("not a loopback address: " + address);
    }
    return std::stoi(address.substr(host.size()));
}

LoopbackFakes::LoopbackFakes()
    : m_settings(Settings::built_in()), m_service(std::make_unique<FakeService>(m_service_server)) {
    m_github.install(m_github_server);
}

void LoopbackFakes::start() {
    // Only the API address's port is bound below, and whole strings are compared, so a differing
    // path also throws.
    if (m_settings.github_web != m_settings.github_api) {
        throw std::logic_error("the loopback build serves GitHub's API and web from one server");
    }
    m_github_server.start(loopback_port(m_settings.github_api));
    m_service_server.start(loopback_port(m_settings.service_base));
    m_former_service_server.start(loopback_port(m_settings.former_service_base));
    m_node_channel_server.start(loopback_port(m_settings.node_channel));
}

void LoopbackFakes::add_user(const std::string& token, const std::string& login) {
    m_github.add_token(token, FakeAccount{.login = login});
    m_service->accept_user_token(token, login);
}

}  // namespace kelvo::test
