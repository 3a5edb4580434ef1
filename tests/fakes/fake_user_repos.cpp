/*
 * Serves a test-controlled answer to GET /user/repos and logs the target of each request. The
 * route handler and the test-side methods share one State, and both sides take its mutex before
 * touching it. The list and the raw answer replace each other, so the setter called last decides
 * what the next accepted request gets.
 */
#include "fakes/fake_user_repos.h"

namespace kelvo::test {

FakeUserRepos::FakeUserRepos() : m_state(std::make_shared<State>()) {}

void FakeUserRepos::install(FakeServer& server, const FakeGitHub& github) {
    // The handler holds its own shared pointer to the state, so the route stays valid even if this
    // object is destroyed before the server.
    server.routes().Get("/user/repos", [state = m_state, github](const httplib::Request& request,
                                                                 httplib::Response& response) {
        {
            std::lock_guard lock(state->mutex);
            state->targets.push_back(request.target);
        }
        // The target is already logged here, so a refused request shows up in targets() too. A raw
        // answer is also reached only past this check.
        if (!github.account_for(request)) {
            response.status = 401;
            response.set_content(R"({"message":"Bad credentials"})", "application/json");
            return;
        }
        std::lock_guard lock(state->mutex);
        response.status = state->use_raw ? state->status : 200;
        response.set_content(state->use_raw ? state->raw : state->list.dump(),
                             "application/json; charset=utf-8");
    });
}

std::vector<std::string> FakeUserRepos::targets() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->targets;
}

void FakeUserRepos::set_list(nlohmann::json list) {
    std::lock_guard lock(m_state->mutex);
    m_state->list = std::move(list);
    m_state->use_raw = false;
}

void FakeUserRepos::set_answer(int status, std::string body) {
    std::lock_guard lock(m_state->mutex);
    m_state->status = status;
    m_state->raw = std::move(body);
    m_state->use_raw = true;
}

nlohmann::json FakeUserRepos::repo(const std::string& owner, const std::string& name,
                                   const std::string& pushed_at, const nlohmann::json& extra) {
    // The id follows from the length of the name: "site" gives 1004. Names of equal length share
    // an id unless `extra` sets another.
    nlohmann::json value = {
        {"id", 1000 + name.size()},
        {"name", name},
        {"full_name", owner + "/" + name},
        {"owner", {{"login", owner}, {"type", "User"}}},
        {"private", false},
        {"archived", false},
        {"pushed_at", pushed_at},
        {"default_branch", "main"},
        {"permissions", {{"admin", true}, {"push", true}, {"pull", true}}},
    };
    // Nested objects are merged key by key, so {"permissions": {"push": false}} leaves admin and
    // pull true.
    value.merge_patch(extra);
    return value;
}

}  // namespace kelvo::test
