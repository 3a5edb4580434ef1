#pragma once

#include <string>

#include "fakes/fake_server.h"
#include "support/settings.h"

namespace kelvo::test {

// The Node.js release channel on a FakeServer: SHASUMS256.txt and one linux-x64 archive whose
// bin holds this machine's real node and npm (as links, so the archive stays small). Construct
// it before the server starts.
class FakeNodeChannel {
public:
    explicit FakeNodeChannel(FakeServer& server);

    // Settings::node_channel for this server.
    std::string channel(const FakeServer& server) const;
    int archive_downloads() const;

    static constexpr const char* release = "node-v22.0.0-linux-x64";

private:
    FakeServer& m_server;
};

}  // namespace kelvo::test
