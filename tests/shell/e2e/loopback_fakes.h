#pragma once

#include <memory>

#include "fakes/fake_github.h"
#include "fakes/fake_server.h"
#include "fakes/fake_service.h"
#include "support/settings.h"

namespace kelvo::test {

// The fakes that the loopback build's settings name, each on its fixed port of 127.0.0.1:
// GitHub (REST API, sign-in and release downloads), the publishing service, and bare servers
// for the former service address and the Node.js channel, to which a test adds routes. The
// programs the window tests start talk to these and nothing else.
class LoopbackFakes {
public:
    LoopbackFakes();
    LoopbackFakes(const LoopbackFakes&) = delete;
    LoopbackFakes& operator=(const LoopbackFakes&) = delete;

    // Binds every server to its port; throws when one is taken, as by a second run of the same
    // build's window tests.
    void start();

    // The loopback build's own settings, which name these servers.
    [[nodiscard]] const Settings& settings() const { return m_settings; }

    FakeServer& github_server() { return m_github_server; }
    FakeGitHub& github() { return m_github; }
    FakeServer& service_server() { return m_service_server; }
    FakeService& service() { return *m_service; }
    FakeServer& former_service_server() { return m_former_service_server; }
    FakeServer& node_channel_server() { return m_node_channel_server; }

    // A GitHub user token that both GitHub and the publishing service accept.
    void add_user(const std::string& token, const std::string& login);

private:
    Settings m_settings;
    FakeServer m_github_server;
    FakeGitHub m_github;
    FakeServer m_service_server;
    std::unique_ptr<FakeService> m_service;
    FakeServer m_former_service_server;
    FakeServer m_node_channel_server;
};

// The port of an address "http://127.0.0.1:PORT/...".
[[nodiscard]] int loopback_port(const std::string& address);

}  // namespace kelvo::test
