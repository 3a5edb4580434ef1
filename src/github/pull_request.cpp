/*
 * Gets a workflow file into the default branch by way of a side branch: the branch is set to the
 * default branch's head, the file is written there, a pull request is opened or found, and a merge
 * is tried at once. If that merge is refused, the pull request is polled until it is merged,
 * closed or the wait runs out. Each step needs the one before it. Both merged endings delete the
 * branch, while the closed and waiting ones leave it for a later attempt to reset.
 */
#include "github/pull_request.h"

#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "github/github_api.h"
#include "github/workflow_file.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

constexpr std::string_view pull_request_body =
    "Puts the site online after every change to this branch, with GitHub Actions "
    "(`.github/workflows/kelvopost.yml`). Added by the Kelvopost app; merge it to start.";

// Tried in this order; a repository may switch off some of them.
constexpr std::array<std::string_view, 3> merge_methods = {"squash", "merge", "rebase"};

// Makes the branch at the default branch's head, or resets one left by an earlier attempt.
Result<void> prepare_branch(const Settings& settings, const Account& account,
                            const RepoInfo& repo) {
    const auto base = KELVO_TRY(repo_path(repo));
    const auto head_ref = KELVO_TRY(send_checked(
        account.client,
        github_request(settings, account, "GET",
                       fmt::format("{}/git/ref/heads/{}", base, path_part(repo.default_branch))),
        "github-failed"));
    nlohmann::json head;
    if (head_ref.is_object() && head_ref.contains("object") && head_ref["object"].is_object() &&
        head_ref["object"].contains("sha")) {
        head = head_ref["object"]["sha"];
    }

    const nlohmann::json made = {{"ref", fmt::format("refs/heads/{}", pull_request_branch)},
                                 {"sha", head}};
    const auto created = KELVO_TRY(
        account.client.send(github_request(settings, account, "POST", base + "/git/refs", made)));
    // Any refusal leads on to the reset below, not just one for a branch that already exists, so
    // the problem reported is the one from the PATCH.
    if (is_success(created)) {
        return {};
    }
    // Without force GitHub accepts only a fast-forward, and a leftover branch may hold a commit
    // that the default branch lacks.
    const nlohmann::json reset = {{"sha", head}, {"force", true}};
    const auto patched = KELVO_TRY(account.client.send(
        github_request(settings, account, "PATCH",
                       fmt::format("{}/git/refs/heads/{}", base, pull_request_branch), reset)));
    if (!is_success(patched)) {
        return std::unexpected(problem_from_response("github-failed", patched));
    }
    return {};
}

// Opens the pull request, or finds the one already open from the branch.
Result<nlohmann::json> open_pull_request(const Settings& settings, const Account& account,
                                         const RepoInfo& repo) {
    const auto base = KELVO_TRY(repo_path(repo));
    const nlohmann::json request = {
        {"title", workflow_commit_message},
        {"head", pull_request_branch},
        {"base", repo.default_branch},
        {"body", pull_request_body},
    };
    const auto opened = KELVO_TRY(
        account.client.send(github_request(settings, account, "POST", base + "/pulls", request)));
    if (is_success(opened)) {
        return read_json(opened);
    }
    // The POST is refused when a pull request from this branch is already open, so its failure is
    // not reported yet. The head filter takes owner:branch. An empty list means the refusal had
    // another cause.
    const auto open = KELVO_TRY(
        send_checked(account.client,
                     github_request(settings, account, "GET",
                                    fmt::format("{}/pulls?state=open&head={}:{}", base,
                                                query_part(repo.owner), pull_request_branch)),
                     "github-failed"));
    if (open.is_array() && !open.empty()) {
        return open.front();
    }
    return fail("github-failed", fmt::format("no pull request from {}", pull_request_branch));
}

// True when one of the merge methods went through; false when GitHub blocks the merge itself.
Result<bool> try_merge(const Settings& settings, const Account& account, const RepoInfo& repo,
                       std::uint64_t number) {
    const auto address = fmt::format("{}/pulls/{}/merge", KELVO_TRY(repo_path(repo)), number);
    for (const auto method : merge_methods) {
        const nlohmann::json body = {{"merge_method", method}};
        const auto answer =
            KELVO_TRY(account.client.send(github_request(settings, account, "PUT", address, body)));
        if (is_success(answer)) {
            return true;
        }
        // The text is lowered first so that the match ignores case. "Squash merges are not
        // allowed" holds both phrases and moves on to the next method; a refusal over a missing
        // approval lacks "not allowed" and ends the loop with false.
        const auto text = ascii_lower(read_body(answer).value_or(""));
        // Only a refusal of this merge method is worth another method.
        if (text.find("not allowed") == std::string::npos ||
            text.find("merge") == std::string::npos) {
            return false;
        }
    }
    return false;
}

}  // namespace

void delete_branch(const Settings& settings, const Account& account, const RepoInfo& repo) {
    const auto base = repo_path(repo);
    if (!base) {
        return;  // a repository without a name has no branch of ours to delete
    }
    const auto address = fmt::format("{}/git/refs/heads/{}", *base, pull_request_branch);
    // The merge is already done when this runs, so a failed deletion must not turn it into an
    // error; the next attempt resets a branch that is still there.
    ignore_failure(account.client.send(github_request(settings, account, "DELETE", address)));
}

Result<bool> publish_via_pull_request(AppHandle& app, const Settings& settings,
                                      const Account& account, const RepoInfo& repo,
                                      std::string_view text, const MergeWaits& waits) {
    KELVO_TRY(prepare_branch(settings, account, repo));
    const auto written =
        KELVO_TRY(put_workflow_file(settings, account, repo, pull_request_branch, text));
    // With the text already on the branch there is no new commit to propose, so no pull request is
    // opened.
    if (!written) {
        return false;
    }
    const auto pull = KELVO_TRY(open_pull_request(settings, account, repo));
    const auto number = json_id(pull, "number");
    const auto html_url = json_text(pull, "html_url");

    if (KELVO_TRY(try_merge(settings, account, repo, number))) {
        delete_branch(settings, account, repo);
        return true;
    }

    // Sent once, before the polling, so that the user has the pull request's address while this
    // call waits for the merge.
    emit_progress(app, "approve", html_url);
    const auto start = std::chrono::steady_clock::now();
    const auto address = fmt::format("{}/pulls/{}", KELVO_TRY(repo_path(repo)), number);
    for (;;) {
        const auto state = KELVO_TRY(send_checked(
            account.client, github_request(settings, account, "GET", address), "github-failed"));
        // This has to come before the check for "closed", because GitHub gives a merged pull
        // request that state as well.
        if (state.is_object() && state.contains("merged") && state["merged"] == true) {
            delete_branch(settings, account, repo);
            emit_progress(app, "connect");
            return true;
        }
        if (state.is_object() && state.contains("state") && state["state"] == "closed") {
            return fail("pr-closed", json_text(state, "html_url"));
        }
        // The time is compared after the state has been read, so a merge is still noticed on the
        // last round. With a limit of 10 s and an interval of 3 s, the rounds fall at about 0, 3,
        // 6, 9 and 12 s, and the last one gives up. A stop during the sleep ends in the same
        // problem.
        if (std::chrono::steady_clock::now() - start > waits.limit ||
            !sleep_unless_stopped(waits.interval)) {
            return fail("pr-waiting", fmt::format("{}/{}/{}/pull/{}", settings.github_web,
                                                  repo.owner, repo.name, number));
        }
    }
}

}  // namespace kelvo
