/*
 * Lists, starts and follows runs of the one publishing workflow over GitHub's REST API. A start
 * returns no run id, so a caller notes the largest id beforehand and passes it as the baseline,
 * and the wait then polls the listing for anything above it. Every request stands alone; the only
 * state kept between polls is the start time and whether a run has been seen.
 */
#include "github/workflow_runs.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "github/github_api.h"
#include "support/stop.h"

namespace kelvo {

namespace {

Result<std::string> runs_path(const RepoInfo& repo, std::string_view tail) {
    return fmt::format("{}/actions/workflows/{}/{}", KELVO_TRY(repo_path(repo)), workflow_file_name,
                       tail);
}

}  // namespace

WorkflowRun parse_run(const nlohmann::json& value) {
    return WorkflowRun{
        .id = json_id(value, "id"),
        .status = json_text(value, "status"),
        .conclusion = json_text(value, "conclusion"),
        .html_url = json_text(value, "html_url"),
        .head_sha = json_text(value, "head_sha"),
    };
}

Result<std::vector<WorkflowRun>> list_workflow_runs(const Settings& settings,
                                                    const Account& account, const RepoInfo& repo) {
    const auto response = KELVO_TRY(account.client.send(
        github_request(settings, account, "GET", KELVO_TRY(runs_path(repo, "runs?per_page=10")))));
    // A 404 is an empty list rather than a problem, so wait_for_run keeps polling until its appear
    // limit.
    if (response.status == 404) {
        return std::vector<WorkflowRun>{};
    }
    if (!is_success(response)) {
        return std::unexpected(problem_from_response("github-failed", response));
    }
    const auto body = KELVO_TRY(read_json(response));
    std::vector<WorkflowRun> runs;
    if (body.is_object()) {
        if (const auto list = body.find("workflow_runs"); list != body.end() && list->is_array()) {
            for (const auto& element : *list) {
                runs.push_back(parse_run(element));
            }
        }
    }
    // wait_for_run takes the first match as the newest run, so it depends on this descending
    // order.
    std::ranges::stable_sort(runs, std::ranges::greater{}, &WorkflowRun::id);
    return runs;
}

Result<void> dispatch_workflow(const Settings& settings, const Account& account,
                               const RepoInfo& repo) {
    const nlohmann::json body = {{"ref", repo.default_branch}};
    const auto response = KELVO_TRY(account.client.send(
        github_request(settings, account, "POST", KELVO_TRY(runs_path(repo, "dispatches")), body)));
    if (!is_success(response)) {
        return std::unexpected(problem_from_response("github-failed", response));
    }
    return {};
}

Result<WorkflowRun> wait_for_run(const Settings& settings, const Account& account,
                                 const RepoInfo& repo, std::uint64_t baseline,
                                 const RunWaits& waits) {
    // Both limits count from here. With the defaults, a run first listed after 170 seconds has
    // 1150 of the 1320 seconds left to complete.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [start] {
        return std::max(std::chrono::steady_clock::now() - start,
                        std::chrono::steady_clock::duration::zero());
    };
    // Once a run has been listed, GitHub has taken the workflow: a listing that no longer shows
    // it only leaves the run's own limit.
    bool seen = false;
    for (;;) {
        // The pause comes before each listing, the first included. A stop request during it ends
        // the wait with the same code as a timeout.
        if (!sleep_unless_stopped(waits.interval)) {
            return fail("build-slow", "");
        }
        // A failed listing ends the wait at once; it is not retried.
        const auto runs = KELVO_TRY(list_workflow_runs(settings, account, repo));
        // The newest run is followed, so a later push takes over from the one seen before.
        const auto run = std::ranges::find_if(
            runs, [baseline](const WorkflowRun& r) { return r.id > baseline; });
        if (run != runs.end()) {
            seen = true;
            if (run->status == "completed") {
                // Any other conclusion, such as a cancelled run, counts as a failed build.
                if (run->conclusion == "success") {
                    return *run;
                }
                return fail("build-failed", run->html_url);
            }
        }
        // Limits are checked after the listing, so a run found completed is still accepted when
        // its time has just run out.
        if (seen) {
            if (elapsed() > waits.complete_limit) {
                return fail("build-slow", "");
            }
        } else if (elapsed() > waits.appear_limit) {
            return fail("actions-off", fmt::format("{}/{}/{}/actions", settings.github_web,
                                                   repo.owner, repo.name));
        }
    }
}

}  // namespace kelvo
