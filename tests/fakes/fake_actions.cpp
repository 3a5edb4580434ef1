/*
 * Executes the workflow runs of a fake GitHub on one worker thread. The run starter queues a run
 * if its workflow answers the event; the worker takes runs in order, reports their status to the
 * repositories, executes the steps with bash and stores the log. While a run executes, a ticket
 * lets its steps trade a request token for an identity token over HTTP, which the fake service can
 * then look up. The queue, logs, tickets and identities sit in one shared state under one mutex,
 * which is not held while steps run, since those steps call back into the HTTP route.
 */
#include "fakes/fake_actions.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_workflow.h"
#include "fakes/temp_folder.h"
#include "support/process.h"
#include "support/stop.h"

extern char** environ;

namespace kelvo::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* workflow_file = ".github/workflows/kelvopost.yml";

// Zero-padding each draw to eight digits keeps the length fixed at sixteen for the usual 32-bit
// values.
std::string random_hex() {
    std::random_device device;
    return fmt::format("{:08x}{:08x}", device(), device());
}

// The folder of the node this machine runs, as actions/setup-node would install one.
std::optional<fs::path> node_folder() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        // An empty entry, as between two colons, is skipped and not taken as the current folder.
        const fs::path folder(rest.substr(0, end));
        if (!folder.empty() && ::access((folder / "node").c_str(), X_OK) == 0) {
            return folder;
        }
        // The check for npos is what ends the loop: npos + 1 wraps to 0, and the last entry would
        // be searched again forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::nullopt;
}

// What actions/checkout leaves: the commit's files in the workspace.
bool check_out(const FakeGitHubRepos::Files& files, const fs::path& workspace, std::string& log) {
    for (const auto& [path, content] : files) {
        const fs::path relative(path);
        // The test goes by path component, so "a/../b" is refused while a file named "a..b"
        // passes. Files laid out before the refused one stay in the workspace.
        if (relative.is_absolute() ||
            std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; })) {
            log += fmt::format("refusing the path {}\n", path);
            return false;
        }
        fs::create_directories((workspace / relative).parent_path());
        std::ofstream(workspace / relative, std::ios::binary) << content;
    }
    return true;
}

// Finds the opening of an expression anywhere in the text. Callers fail the run on it, so that a
// script never sees the unexpanded text and goes on with it.
bool has_expression(const std::string& text) {
    return text.find("${{") != std::string::npos;
}

}  // namespace

// Held by shared pointer because the HTTP route, the run starter and the service's token check
// each keep a copy. The route stays registered after the fake is gone, and its handler must still
// find a live mutex and maps.
struct FakeActions::Shared {
    struct Ticket {
        std::uint64_t run_id = 0;
        std::uint64_t repo_id = 0;
        std::string owner;
        std::string repository;
    };

    mutable std::mutex mutex;
    // The _any variant is needed for the worker's wait, which takes a stop token.
    mutable std::condition_variable_any changed;
    std::deque<FakeGitHubRepos::QueuedRun> queue;
    // True from the moment a run leaves the queue until its log is stored, so an empty queue alone
    // does not count as idle.
    bool busy = false;
    std::map<std::uint64_t, std::string> logs;
    std::map<std::string, Ticket> tickets;  // request token of a running run
    // Issued tokens stay here after their run has ended, so a test can still look one up; only the
    // tickets are withdrawn.
    std::map<std::string, Identity> identities;
    std::uint64_t issued = 0;
};

FakeActions::FakeActions(FakeServer& github_server, FakeGitHubRepos& repos)
    : FakeActions(github_server, repos, Options{}) {}

FakeActions::FakeActions(FakeServer& github_server, FakeGitHubRepos& repos, Options options)
    : m_server(github_server),
      m_repos(repos),
      m_options(options),
      m_shared(std::make_shared<Shared>()) {
    // The runner's request for an identity token: good only while its run is going.
    github_server.routes().Get(
        "/_actions/id-token",
        [shared = m_shared](const httplib::Request& request, httplib::Response& response) {
            const auto header = request.get_header_value("Authorization");
            std::lock_guard lock(shared->mutex);
            // Seven is the length of "Bearer " with its space. A header without that prefix takes
            // the same path as an unknown token.
            const auto ticket = header.starts_with("Bearer ")
                                    ? shared->tickets.find(header.substr(7))
                                    : shared->tickets.end();
            // The run named in the query must be the ticket's own, so a request token cannot be
            // used under another run's number.
            if (ticket == shared->tickets.end() ||
                request.get_param_value("run") != std::to_string(ticket->second.run_id)) {
                response.status = 401;
                response.set_content(R"({"message":"Bad credentials"})", "application/json");
                return;
            }
            const auto audience = request.has_param("audience")
                                      ? request.get_param_value("audience")
                                      : "https://github.com/" + ticket->second.owner;
            // The counter alone makes each token distinct, so a new one never replaces an earlier
            // entry in the map.
            const auto token = fmt::format("gh-oidc-{}-{}", ++shared->issued, random_hex());
            shared->identities[token] =
                Identity{ticket->second.repo_id, ticket->second.repository, audience};
            response.set_content(nlohmann::json{{"count", 1}, {"value", token}}.dump(),
                                 "application/json");
        });

    repos.set_run_starter([shared = m_shared](const FakeGitHubRepos::QueuedRun& run) {
        // The file is looked up in the files that came with the run, not on disk. Returning false
        // leaves the run out of this queue, both when the commit has no such workflow and when the
        // workflow does not answer this event on this branch.
        const auto file = run.files.find(workflow_file);
        if (file == run.files.end() || !workflow_answers(file->second, run.event, run.branch)) {
            return false;
        }
        std::lock_guard lock(shared->mutex);
        shared->queue.push_back(run);
        shared->changed.notify_all();
        return true;
    });
    // Started last, once the members that the worker reads are set and the handlers are in place.
    m_worker = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
}

// The starter goes first so that no further run enters the queue. The stop then wakes an idle
// worker and reaches a running step through the scope in work(). The join must come before the
// members go away, since the worker uses them through this.
FakeActions::~FakeActions() {
    m_repos.set_run_starter({});
    m_worker.request_stop();
    m_worker.join();
}

void FakeActions::trusted_by(FakeService& service) {
    // The lookup captures the shared state and not this object, so the service may go on asking
    // after the fake has ended. Unknown tokens yield no claim.
    service.trust_identities(
        [shared = m_shared](const std::string& token) -> std::optional<FakeService::IdentityClaim> {
            std::lock_guard lock(shared->mutex);
            const auto found = shared->identities.find(token);
            if (found == shared->identities.end()) {
                return std::nullopt;
            }
            return FakeService::IdentityClaim{found->second.repo_id, found->second.audience};
        });
}

std::optional<FakeActions::Identity> FakeActions::identity(const std::string& token) const {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_shared->identities.find(token);
    return found == m_shared->identities.end() ? std::nullopt : std::optional(found->second);
}

std::string FakeActions::log(std::uint64_t run_id) const {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_shared->logs.find(run_id);
    return found == m_shared->logs.end() ? std::string() : found->second;
}

std::string FakeActions::logs() const {
    std::lock_guard lock(m_shared->mutex);
    std::string all;
    for (const auto& [id, text] : m_shared->logs) {
        all += fmt::format("=== run {}\n{}\n", id, text);
    }
    return all;
}

// Returns false if the limit passes first. Once it returns true, the logs of the runs taken so far
// are in place, because the worker stores a log and clears the busy flag under the same lock.
bool FakeActions::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(
        lock, limit, [this] { return m_shared->queue.empty() && !m_shared->busy; });
}

void FakeActions::work(std::stop_token stop) {
    // Children of a run end when this fake does.
    const StopScope scope(stop);
    for (;;) {
        FakeGitHubRepos::QueuedRun run;
        {
            std::unique_lock lock(m_shared->mutex);
            // The wait gives false only when a stop is requested and the queue is empty.
            if (!m_shared->changed.wait(lock, stop, [this] { return !m_shared->queue.empty(); })) {
                return;
            }
            run = std::move(m_shared->queue.front());
            m_shared->queue.pop_front();
            m_shared->busy = true;
        }
        std::string log;
        // Stays in force if anything below throws before execute() has returned, so such a run is
        // logged as a failure.
        std::string conclusion = "failure";
        try {
            sleep_unless_stopped(m_options.status_pause);
            m_repos.set_run_status(run.owner, run.name, run.run_id, "in_progress");
            conclusion = execute(run, log);
            sleep_unless_stopped(m_options.status_pause);
            // The run is reported complete before its log is stored below. A test that only polls
            // the status can therefore still find log() empty; wait_idle() closes that gap.
            m_repos.complete_run(run.owner, run.name, run.run_id, conclusion);
        } catch (const std::exception& error) {
            // A test replaced the run list; the run is gone.
            log += fmt::format("\nthe run could not be recorded: {}\n", error.what());
        }
        std::lock_guard lock(m_shared->mutex);
        m_shared->logs[run.run_id] = fmt::format("{}conclusion: {}\n", log, conclusion);
        m_shared->busy = false;
        m_shared->changed.notify_all();
    }
}

// Runs the jobs one after another in the order read, and the first step that fails ends the whole
// run. The log is filled through the reference as the steps go, so what was written survives an
// exception.
std::string FakeActions::execute(const FakeGitHubRepos::QueuedRun& run, std::string& log) {
    const auto workflow = read_workflow(run.files.at(workflow_file));
    if (!workflow) {
        log += fmt::format("The workflow is not valid: {}\n", workflow.error());
        return "failure";
    }
    TempFolder root;
    // Made once per run: all jobs share the same workspace, temp and home folders, so files from
    // one job are visible to the next.
    const auto workspace = root / "work" / run.name;
    const auto temp = root / "temp";
    const auto home = root / "home";
    for (const auto& folder : {workspace, temp, home}) {
        fs::create_directories(folder);
    }

    const auto request_token = fmt::format("actions-run-{}-{}", run.run_id, random_hex());
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->tickets[request_token] = Shared::Ticket{
            run.run_id, run.repo_id, run.owner, fmt::format("{}/{}", run.owner, run.name)};
    }
    // Withdraws the ticket on every way out of this function, early returns and exceptions
    // included. From then on the route answers 401 to this request token.
    struct Forget {
        Shared& shared;
        std::string token;
        ~Forget() {
            std::lock_guard lock(shared.mutex);
            shared.tickets.erase(token);
        }
    } forget{*m_shared, request_token};

    // Counts across all jobs, including steps that only use an action, so script names in the
    // shared temp folder never collide. After two such steps the first script is step-3.sh.
    std::size_t number = 0;
    for (const auto& job : workflow->jobs) {
        // Starts afresh for each job, so a node put in front by setup-node serves only the later
        // steps of the same job.
        std::string path = "/usr/local/bin:/usr/bin:/bin";
        auto seconds = static_cast<std::uint64_t>(m_options.step_limit.count());
        if (job.timeout_minutes) {
            // With the default limit of 120 s, a timeout of 1 minute gives 60 s and one of 5
            // minutes stays at 120 s. A negative value is raised to 0 before the unsigned
            // multiplication, where it would otherwise wrap to a huge limit.
            seconds = std::min<std::uint64_t>(seconds, 60ull * std::max(*job.timeout_minutes, 0));
        }
        for (const auto& step : job.steps) {
            ++number;
            log += fmt::format("## {} / {}\n", job.id,
                               !step.name.empty() ? step.name : step.uses.value_or("run"));
            if (step.uses) {
                if (step.uses->starts_with("actions/checkout@")) {
                    if (!check_out(run.files, workspace, log)) {
                        return "failure";
                    }
                } else if (step.uses->starts_with("actions/setup-node@")) {
                    const auto node = node_folder();
                    if (!node) {
                        log += "no node on this machine\n";
                        return "failure";
                    }
                    path = fmt::format("{}:{}", node->string(), path);
                } else {
                    log += fmt::format("this fake does not know the action {}\n", *step.uses);
                    return "failure";
                }
                continue;
            }

            // A clean runner environment: nothing of the test process's own.
            std::vector<std::pair<std::string, std::optional<std::string>>> env;
            // Inherited variables are listed by name with no value, ahead of the entries that the
            // run sets itself.
            for (char** entry = environ; *entry != nullptr; ++entry) {
                const std::string_view text(*entry);
                env.emplace_back(std::string(text.substr(0, text.find('='))), std::nullopt);
            }
            const EnvList runner = {
                {"PATH", path},
                {"HOME", home.string()},
                {"LANG", "C.UTF-8"},
                {"CI", "true"},
                {"GITHUB_ACTIONS", "true"},
                {"GITHUB_WORKSPACE", workspace.string()},
                {"GITHUB_REPOSITORY", fmt::format("{}/{}", run.owner, run.name)},
                {"GITHUB_SHA", run.head_sha},
                {"GITHUB_REF", "refs/heads/" + run.branch},
                {"GITHUB_EVENT_NAME", run.event},
                {"RUNNER_OS", "Linux"},
                {"RUNNER_TEMP", temp.string()},
                // Tests never leave this machine: npm may use nothing but what it has.
                {"npm_config_offline", "true"},
                {"npm_config_audit", "false"},
                {"npm_config_fund", "false"},
                {"npm_config_update_notifier", "false"},
            };
            // Goes from the widest scope to the narrowest, so where a name is set twice, the
            // step's entry comes after the job's, and the job's after the workflow's.
            for (const EnvList* list : {&runner, &workflow->env, &job.env, &step.env}) {
                for (const auto& [name, value] : *list) {
                    if (has_expression(value)) {
                        log +=
                            fmt::format("this fake does not evaluate the expression in {}\n", name);
                        return "failure";
                    }
                    env.emplace_back(name, value);
                }
            }
            // A job without this permission gets neither variable, so its steps have no request
            // token to present. The URL already has a query, so a script adds its audience with an
            // ampersand.
            if (job.id_token) {
                env.emplace_back("ACTIONS_ID_TOKEN_REQUEST_URL",
                                 fmt::format("{}/_actions/id-token?run={}&api-version=2.0",
                                             m_server.url(), run.run_id));
                env.emplace_back("ACTIONS_ID_TOKEN_REQUEST_TOKEN", request_token);
            }
            if (has_expression(*step.run)) {
                log += "this fake does not evaluate expressions in a script\n";
                return "failure";
            }
            const auto script = temp / fmt::format("step-{}.sh", number);
            std::ofstream(script, std::ios::binary) << *step.run;
            // With -e and pipefail, a failing command ends the script, and a pipeline fails if any
            // part of it does.
            const Command bash{
                .program = "/bin/bash",
                .args = {"--noprofile", "--norc", "-eo", "pipefail", script.string()},
                .env = std::move(env),
                .cwd = step.working_directory ? workspace / *step.working_directory : workspace};
            const auto ran = run_with_timeout(bash, seconds);
            // The result has two layers: an error means that bash could not be started, and an
            // empty value inside a good result means that the time ran out. Only past both is
            // there an exit status to look at.
            if (!ran) {
                log += fmt::format("the step could not start: {}\n", to_string(ran.error()));
                return "failure";
            }
            if (!*ran) {
                log += fmt::format("the step ran past {} s\n", seconds);
                return "failure";
            }
            // All of stdout comes before all of stderr, whatever the order in which the step
            // printed them.
            log += (*ran)->stdout_text + (*ran)->stderr_text;
            if (!(*ran)->success) {
                log += "the step failed\n";
                return "failure";
            }
        }
    }
    return "success";
}

}  // namespace kelvo::test
