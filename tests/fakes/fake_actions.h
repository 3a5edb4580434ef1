#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "fakes/fake_github_repos.h"
#include "fakes/fake_server.h"
#include "fakes/fake_service.h"

namespace kelvo::test {

// GitHub Actions for the fake GitHub: every run that FakeGitHubRepos makes is executed for
// real, one after the other on a thread of this fake, as a hosted runner would: the committed
// workflow file is read as YAML, `actions/checkout` lays out the commit's files, `actions/setup-
// node` puts this machine's node first on PATH, and each `run:` step goes to bash with the
// step's environment, RUNNER_TEMP and, where the workflow may ask for one, the identity-token
// request of this fake. The run goes queued → in_progress → completed; its conclusion is the
// steps' outcome. Concurrency groups are not modelled: runs never overlap here anyway.
//
// Construct it before the GitHub server starts: it adds the identity-token route.
class FakeActions {
public:
    struct Options {
        // Each step's limit, unless the job's timeout-minutes is shorter.
        std::chrono::seconds step_limit{120};
        // Between the status changes, so a poller can see them.
        std::chrono::milliseconds status_pause{50};
    };

    FakeActions(FakeServer& github_server, FakeGitHubRepos& repos);
    FakeActions(FakeServer& github_server, FakeGitHubRepos& repos, Options options);
    // Ends a running step and drops the runs still queued.
    ~FakeActions();
    FakeActions(const FakeActions&) = delete;
    FakeActions& operator=(const FakeActions&) = delete;

    // Makes the service accept this GitHub's identity tokens, each for its own repository.
    void trusted_by(FakeService& service);

    // What an identity token issued here says: repository id, "owner/name" and audience.
    struct Identity {
        std::uint64_t repo_id = 0;
        std::string repository;
        std::string audience;
    };
    std::optional<Identity> identity(const std::string& token) const;

    // A finished run's log: each step's name, what it printed and how it ended.
    std::string log(std::uint64_t run_id) const;
    // Every log so far, for a failure message.
    std::string logs() const;
    // Waits until no run is queued or running.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct Shared;

    void work(std::stop_token stop);
    std::string execute(const FakeGitHubRepos::QueuedRun& run, std::string& log);

    FakeServer& m_server;
    FakeGitHubRepos& m_repos;
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    std::jthread m_worker;
};

}  // namespace kelvo::test
