#include "publish/publish_via_actions.h"

#include <nlohmann/json.hpp>

#include "github/account.h"
#include "github/pull_request.h"
#include "github/repo_info.h"
#include "github/workflow_file.h"
#include "github/workflow_runs.h"
#include "publish/repo_check.h"
#include "service/service_client.h"
#include "service/site_names.h"
#include "service/site_setup.h"

namespace kelvo {

namespace {

nlohmann::json json_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A site whose workflow is in place already: only who may see it changes.
Result<Site> change_access(const PublishCall& call, const Account& account, const Site& stored) {
    const auto password = choose_password(call.protect, stored);
    const auto client = KELVO_TRY(service_client(call.settings, account.token));
    const auto answer = KELVO_TRY(map_service_response(
        client.client,
        service_request(client, "POST", KELVO_TRY(site_request_path(*stored.project, "access")),
                        nlohmann::json{{"password", json_or_null(password)}})));
    Site site = stored;
    site.password = password;
    site.cloud = true;
    site.manual = false;
    // The address is optional here: one that is not a site's keeps the stored one.
    if (auto address = answer_url(answer); is_site_address(address)) {
        site.address = std::move(address);
    }
    ignore_failure(
        save_site(call.data, site));  // a record that is not stored is only missing later
    return site;
}

// Brings the workflow into the default branch and makes GitHub run it: a new or changed file
// runs on its push; a file that is there already is started by hand.
Result<void> start_workflow(AppHandle& app, const Settings& settings, const Account& account,
                            const RepoInfo& repo, const std::string& text,
                            const PublishOptions& options) {
    auto written = put_workflow_file(settings, account, repo, repo.default_branch, text);
    if (written) {
        return written->has_value() ? Result<void>{} : dispatch_workflow(settings, account, repo);
    }
    if (written.error().code != "branch-protected") {
        return std::unexpected(std::move(written).error());
    }
    if (KELVO_TRY(publish_via_pull_request(app, settings, account, repo, text, options.merge))) {
        return {};
    }
    return dispatch_workflow(settings, account, repo);
}

// GitHub builds the site; here the repository is only downloaded and checked.
Result<PlacedSite> run_on_github(const Publication& publication) {
    const PublishCall& call = publication.call;
    const Settings& settings = call.settings;
    const Account& account = publication.account;

    emit_step(call.app, "check");
    const auto repo = KELVO_TRY(fetch_repo_info(settings, account, call.owner, call.name));
    KELVO_TRY(check_repo_content(call.data, settings, account, repo, call.options.download));
    if (!has_workflow_scope(account)) {
        return fail("github-needs-workflow");
    }

    emit_step(call.app, "connect");
    const auto client = KELVO_TRY(service_client(settings, account.token));
    auto [name, address] =
        KELVO_TRY(setup_site(client, repo.id, stored_site_name(publication.stored),
                             site_slug(repo.name), publication.password));

    const auto runs = KELVO_TRY(list_workflow_runs(settings, account, repo));
    const std::uint64_t baseline = runs.empty() ? 0 : runs.front().id;
    const auto text = KELVO_TRY(render_workflow(settings, repo.default_branch, name, address));
    KELVO_TRY(start_workflow(call.app, settings, account, repo, text, call.options));

    emit_step(call.app, "build");
    auto run = KELVO_TRY(wait_for_run(settings, account, repo, baseline, call.options.runs));
    return PlacedSite{
        .name = std::move(name), .address = std::move(address), .commit = std::move(run.head_sha)};
}

}  // namespace

Result<Site> publish_via_actions(const PublishCall& call) {
    const WindowPin pin(call.app);
    const auto start = KELVO_TRY(start_publication(call));
    if (const auto& stored = start.stored; stored && !stored->manual && stored_site_name(stored)) {
        auto changed = change_access(call, start.account, *stored);
        // A site the service no longer knows is published again from the start, with the
        // account and the record found above.
        if (changed || changed.error().code != "no-site") {
            return changed;
        }
    }
    return publish_route(call, start, Route::actions, run_on_github);
}

}  // namespace kelvo
