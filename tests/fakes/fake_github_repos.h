#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"

namespace kelvo::test {

// GitHub's repository side as the application uses it: repositories, branches, file contents
// (answered in GitHub's line-broken Base64), protected branches, pull requests and merges,
// and the runs of the publishing workflow. A commit to the default branch that carries the
// workflow file, or a dispatch, queues a run that a test then completes.
class FakeGitHubRepos {
public:
    using Files = std::map<std::string, std::string>;

    struct Repo {
        std::uint64_t id = 1;
        std::string owner{};
        std::string name{};
        std::string default_branch = "main";
        bool is_private = false;
        Files files{};  // the first commit of the default branch
    };

    struct Pull {
        std::uint64_t number = 0;
        std::string head{};
        std::string base{};
        std::string title{};
        std::string body{};
        std::string state = "open";
        bool merged = false;
        std::string merge_method{};
    };

    struct Run {
        std::uint64_t id = 0;
        std::string status = "queued";
        std::optional<std::string> conclusion{};
        std::string head_sha{};
        std::string event{};
    };

    // What a run knows when GitHub is about to make it.
    struct QueuedRun {
        std::uint64_t repo_id = 0;
        std::string owner{};
        std::string name{};
        std::uint64_t run_id = 0;
        std::string event{};  // "push" or "workflow_dispatch"
        std::string branch{};
        std::string head_sha{};
        Files files{};  // the commit's
    };

    // `web` is the address used in html_url values.
    explicit FakeGitHubRepos(FakeServer& server, std::string web = "https://github.test");

    // Registers the routes on the server; call before it starts.
    void install();

    // A bearer token the routes accept; any token when unset.
    void set_token_check(std::function<bool(const std::string& token)> check);

    // Asked, with this fake's lock held, before every run is made; false: GitHub makes none, as
    // for a workflow that does not answer the event. It must not call back into this fake.
    void set_run_starter(std::function<bool(const QueuedRun&)> starter);

    void add_repo(Repo repo);
    // The whole answer to GET /repos/{owner}/{name}, for odd shapes.
    void set_repo_answer(const std::string& owner, const std::string& name, nlohmann::json answer);
    // A commit on `branch` outside the API (a push by someone else).
    std::string commit(const std::string& owner, const std::string& name, const std::string& branch,
                       const std::string& path, const std::string& content);
    // Direct writes to the branch are refused with GitHub's ruleset answer.
    void protect_branch(const std::string& owner, const std::string& name,
                        const std::string& branch);
    // Every write of a workflow file is refused, as for a token without the workflow scope.
    void refuse_workflow_writes(const std::string& owner, const std::string& name);
    void allow_merge_methods(const std::string& owner, const std::string& name,
                             std::set<std::string> methods);
    void require_reviews(const std::string& owner, const std::string& name);
    // The next request with this method and path (query left out) gets this answer instead.
    void answer_once(const std::string& method, const std::string& path, int status,
                     std::string body);

    // What a user does on GitHub's pages.
    void merge_by_user(const std::string& owner, const std::string& name, std::uint64_t number);
    void close_by_user(const std::string& owner, const std::string& name, std::uint64_t number);

    // Runs, in GitHub's listing order; replace them to test odd listings.
    std::vector<Run> runs(const std::string& owner, const std::string& name) const;
    void set_runs(const std::string& owner, const std::string& name, std::vector<Run> runs);
    void complete_run(const std::string& owner, const std::string& name, std::uint64_t id,
                      const std::string& conclusion);
    void set_run_status(const std::string& owner, const std::string& name, std::uint64_t id,
                        const std::string& status);
    std::string run_url(const std::string& owner, const std::string& name, std::uint64_t id) const;

    std::optional<std::string> file(const std::string& owner, const std::string& name,
                                    const std::string& branch, const std::string& path) const;
    std::optional<std::string> branch_head(const std::string& owner, const std::string& name,
                                           const std::string& branch) const;
    std::vector<Pull> pulls(const std::string& owner, const std::string& name) const;
    // The refs named in dispatches, in order.
    std::vector<std::string> dispatches(const std::string& owner, const std::string& name) const;

private:
    struct State;
    struct Injected {
        std::string method{};
        std::string path{};
        int status;
        std::string body{};
    };

    State& state(const std::string& owner, const std::string& name);
    const State& state(const std::string& owner, const std::string& name) const;
    State* find(const std::string& owner, const std::string& name);
    std::string new_commit(State& repo, const std::string& branch, Files files);
    void merge_locked(State& repo, Pull& pull, const std::string& method);
    bool queue_run(State& repo, const std::string& event, const std::string& branch);

    FakeServer& m_server;
    std::string m_web;
    mutable std::mutex m_mutex;
    std::function<bool(const std::string&)> m_token_check;
    std::function<bool(const QueuedRun&)> m_run_starter;
    std::map<std::string, std::shared_ptr<State>> m_repos;  // key: lower-case "owner/name"
    std::vector<Injected> m_injected;
    std::uint64_t m_next_commit = 1;
    std::uint64_t m_next_run = 100;
};

}  // namespace kelvo::test
