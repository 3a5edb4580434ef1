#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_github.h"
#include "fakes/fake_server.h"

namespace kelvo::test {

// GitHub's list of the signed-in user's repositories, GET /user/repos, on a FakeServer: a known
// bearer token gets the list as it stands (any JSON, so a test can send odd shapes), others 401.
// The query is not interpreted; the request targets are kept as sent.
class FakeUserRepos {
public:
    FakeUserRepos();

    // Registers the route; call before the server starts. Tokens are checked with `github`'s
    // registry (shared, so tokens added later count).
    void install(FakeServer& server, const FakeGitHub& github);

    // The body of a 200 answer; an empty array until set.
    void set_list(nlohmann::json list);
    // Replaces every answer with this status and raw body.
    void set_answer(int status, std::string body);

    // Every request target as sent, query in its own order.
    std::vector<std::string> targets() const;

    // One element as GitHub lists it, pushable and not archived; `extra` is merged over it as a
    // JSON merge patch, so a null removes a key.
    static nlohmann::json repo(const std::string& owner, const std::string& name,
                               const std::string& pushed_at,
                               const nlohmann::json& extra = nlohmann::json::object());

private:
    struct State {
        std::mutex mutex;
        nlohmann::json list = nlohmann::json::array();
        int status = 200;
        std::string raw;
        bool use_raw = false;
        std::vector<std::string> targets;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace kelvo::test
