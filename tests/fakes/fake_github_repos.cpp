/*
 * Keeps pretend GitHub repositories in memory and changes them as pushes, merges and workflow runs
 * would. Each commit is a full map of paths to contents under a made-up SHA, and a branch is a
 * name for one such SHA. Commits and merges both end in new_commit, which moves the branch and,
 * when the default branch carries the workflow file, goes on to queue_run. Public methods that
 * touch this state take the one mutex, and the private helpers here expect it to be held already.
 */
#include "fakes/fake_github_repos.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "fakes/fake_github_repos_internal.h"

namespace kelvo::test {

namespace fake_github_detail {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each byte goes in as
    // unsigned char.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string sha1(const std::string& text) {
    // GLib returns a newly allocated string of 40 hex digits, which is copied and must then be
    // released with g_free.
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out(digest);
    g_free(digest);
    return out;
}

}  // namespace fake_github_detail

namespace {

using namespace fake_github_detail;
using nlohmann::json;

// GitHub ignores case in owner and repository names, so "Owner/Repo" and "owner/repo" must reach
// the same entry.
std::string key(const std::string& owner, const std::string& name) {
    return lower(owner + "/" + name);
}

}  // namespace

// Keeps a reference to the server, which must therefore outlive this object.
FakeGitHubRepos::FakeGitHubRepos(FakeServer& server, std::string web)
    : m_server(server), m_web(std::move(web)) {}

void FakeGitHubRepos::set_token_check(std::function<bool(const std::string&)> check) {
    std::lock_guard lock(m_mutex);
    m_token_check = std::move(check);
}

void FakeGitHubRepos::set_run_starter(std::function<bool(const QueuedRun&)> starter) {
    std::lock_guard lock(m_mutex);
    m_run_starter = std::move(starter);
}

void FakeGitHubRepos::add_repo(Repo repo) {
    std::lock_guard lock(m_mutex);
    auto state = std::make_shared<State>();
    // Must be set before new_commit, which compares the branch with the default branch stored
    // here. If the first files include the workflow, adding the repository already asks for a push
    // run.
    state->repo = repo;
    // Adding a name a second time replaces the repository's whole state.
    m_repos[key(repo.owner, repo.name)] = state;
    new_commit(*state, repo.default_branch, repo.files);
}

void FakeGitHubRepos::set_repo_answer(const std::string& owner, const std::string& name,
                                      json answer) {
    std::lock_guard lock(m_mutex);
    state(owner, name).repo_answer = std::move(answer);
}

std::string FakeGitHubRepos::commit(const std::string& owner, const std::string& name,
                                    const std::string& branch, const std::string& path,
                                    const std::string& content) {
    std::lock_guard lock(m_mutex);
    auto& repo = state(owner, name);
    // A copy, so the earlier commit keeps its own files. The branch must exist: at() throws
    // std::out_of_range otherwise. Branch protection is not consulted, as this push bypasses the
    // API.
    auto files = repo.commits.at(repo.branches.at(branch));
    files[path] = content;
    return new_commit(repo, branch, std::move(files));
}

void FakeGitHubRepos::protect_branch(const std::string& owner, const std::string& name,
                                     const std::string& branch) {
    std::lock_guard lock(m_mutex);
    state(owner, name).protected_branches.insert(branch);
}

void FakeGitHubRepos::refuse_workflow_writes(const std::string& owner, const std::string& name) {
    std::lock_guard lock(m_mutex);
    state(owner, name).refuse_workflow = true;
}

void FakeGitHubRepos::allow_merge_methods(const std::string& owner, const std::string& name,
                                          std::set<std::string> methods) {
    std::lock_guard lock(m_mutex);
    state(owner, name).merge_methods = std::move(methods);
}

void FakeGitHubRepos::require_reviews(const std::string& owner, const std::string& name) {
    std::lock_guard lock(m_mutex);
    state(owner, name).reviews_required = true;
}

void FakeGitHubRepos::answer_once(const std::string& method, const std::string& path, int status,
                                  std::string body) {
    std::lock_guard lock(m_mutex);
    m_injected.push_back({method, path, status, std::move(body)});
}

void FakeGitHubRepos::merge_by_user(const std::string& owner, const std::string& name,
                                    std::uint64_t number) {
    std::lock_guard lock(m_mutex);
    auto& repo = state(owner, name);
    // Pull numbers start at 1, so number 3 is index 2; 0 wraps round to a huge index and at()
    // throws. Allowed merge methods and required reviews are not consulted here.
    merge_locked(repo, repo.pulls.at(number - 1), "merge");
}

void FakeGitHubRepos::close_by_user(const std::string& owner, const std::string& name,
                                    std::uint64_t number) {
    std::lock_guard lock(m_mutex);
    state(owner, name).pulls.at(number - 1).state = "closed";
}

std::vector<FakeGitHubRepos::Run> FakeGitHubRepos::runs(const std::string& owner,
                                                        const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return state(owner, name).runs;
}

// Does not move the id counter, so ids given here can equal those of runs queued later, which
// count up from 100. The searches by id below stop at the first match.
void FakeGitHubRepos::set_runs(const std::string& owner, const std::string& name,
                               std::vector<Run> runs) {
    std::lock_guard lock(m_mutex);
    state(owner, name).runs = std::move(runs);
}

void FakeGitHubRepos::complete_run(const std::string& owner, const std::string& name,
                                   std::uint64_t id, const std::string& conclusion) {
    std::lock_guard lock(m_mutex);
    for (auto& run : state(owner, name).runs) {
        if (run.id == id) {
            run.status = "completed";
            run.conclusion = conclusion;
            return;
        }
    }
    throw std::invalid_argument("no such run");
}

// Leaves the conclusion as it was, unlike complete_run, which sets both.
void FakeGitHubRepos::set_run_status(const std::string& owner, const std::string& name,
                                     std::uint64_t id, const std::string& status) {
    std::lock_guard lock(m_mutex);
    for (auto& run : state(owner, name).runs) {
        if (run.id == id) {
            run.status = status;
            return;
        }
    }
    throw std::invalid_argument("no such run");
}

std::string FakeGitHubRepos::run_url(const std::string& owner, const std::string& name,
                                     std::uint64_t id) const {
    return m_web + "/" + owner + "/" + name + "/actions/runs/" + std::to_string(id);
}

// An unknown branch or path gives no value, but an unknown repository throws from state().
std::optional<std::string> FakeGitHubRepos::file(const std::string& owner, const std::string& name,
                                                 const std::string& branch,
                                                 const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto& repo = state(owner, name);
    const auto head = repo.branches.find(branch);
    if (head == repo.branches.end()) {
        return std::nullopt;
    }
    const auto& files = repo.commits.at(head->second);
    const auto found = files.find(path);
    return found == files.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> FakeGitHubRepos::branch_head(const std::string& owner,
                                                        const std::string& name,
                                                        const std::string& branch) const {
    std::lock_guard lock(m_mutex);
    const auto& repo = state(owner, name);
    const auto head = repo.branches.find(branch);
    return head == repo.branches.end() ? std::nullopt : std::optional(head->second);
}

std::vector<FakeGitHubRepos::Pull> FakeGitHubRepos::pulls(const std::string& owner,
                                                          const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return state(owner, name).pulls;
}

std::vector<std::string> FakeGitHubRepos::dispatches(const std::string& owner,
                                                     const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return state(owner, name).dispatches;
}

// Takes no lock itself, since its callers already hold the non-recursive mutex. Use the returned
// reference only while that lock is held.
FakeGitHubRepos::State& FakeGitHubRepos::state(const std::string& owner, const std::string& name) {
    auto* found = find(owner, name);
    if (!found) {
        throw std::invalid_argument("no such repository: " + owner + "/" + name);
    }
    return *found;
}

const FakeGitHubRepos::State& FakeGitHubRepos::state(const std::string& owner,
                                                     const std::string& name) const {
    // The cast lets both overloads share one lookup and one error; it relies on the lookup
    // changing nothing.
    return const_cast<FakeGitHubRepos*>(this)->state(owner, name);
}

// The map keeps ownership of the State, so the pointer is good until add_repo replaces that entry.
FakeGitHubRepos::State* FakeGitHubRepos::find(const std::string& owner, const std::string& name) {
    const auto found = m_repos.find(key(owner, name));
    return found == m_repos.end() ? nullptr : found->second.get();
}

std::string FakeGitHubRepos::new_commit(State& repo, const std::string& branch, Files files) {
    // Hashes a counter, not the files: the first commit is the SHA-1 of "commit 1", and two
    // commits with equal files still get different SHAs. All repositories share the counter.
    const auto sha = sha1("commit " + std::to_string(m_next_commit++));
    // Checked before the files are moved into the commit on the next line.
    const bool has_workflow = files.contains(workflow_file);
    repo.commits[sha] = std::move(files);
    // The branch must point at the new commit before queue_run, which reads the run's head from
    // it.
    repo.branches[branch] = sha;
    // A push to the default branch runs the workflows it carries.
    if (branch == repo.repo.default_branch && has_workflow) {
        // The result is ignored: the commit stands even when the starter refuses the run.
        queue_run(repo, "push", branch);
    }
    return sha;
}

bool FakeGitHubRepos::queue_run(State& repo, const std::string& event, const std::string& branch) {
    Run run;
    // The id is used up even if the starter refuses: when run 100 is refused, the next one is 101.
    run.id = m_next_run++;
    run.head_sha = repo.branches.at(branch);
    run.event = event;
    // Without a starter every run is made. The starter is asked before the run is listed, so a
    // refused one leaves no trace in runs.
    if (m_run_starter &&
        !m_run_starter(QueuedRun{repo.repo.id, repo.repo.owner, repo.repo.name, run.id, event,
                                 branch, run.head_sha, repo.commits.at(run.head_sha)})) {
        return false;
    }
    // Goes in at the front to keep the list newest first.
    repo.runs.insert(repo.runs.begin(), run);
    return true;
}

// Lays the head branch's files over the base's: base {a:1, b:1} and head {b:2, c:1} give {a:1,
// b:2, c:1}. Both branches must still exist, or at() throws before the pull is changed. The method
// is just recorded and does not alter the result.
void FakeGitHubRepos::merge_locked(State& repo, Pull& pull, const std::string& method) {
    auto files = repo.commits.at(repo.branches.at(pull.base));
    for (const auto& [path, content] : repo.commits.at(repo.branches.at(pull.head))) {
        files[path] = content;
    }
    // Going through new_commit means that a merge into the default branch with the workflow file
    // asks for a push run, like a direct commit.
    new_commit(repo, pull.base, std::move(files));
    pull.merged = true;
    pull.state = "closed";
    pull.merge_method = method;
}

}  // namespace kelvo::test
