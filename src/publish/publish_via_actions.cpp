#include "publish/publish_via_actions.h"

#include <fmt/format.h>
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

// GitHub out of reach counts as signed out here, as no account does.
Result<Account> signed_in_account(const Settings& settings, const std::filesystem::path& data,
                                  const GitHubOptions& options) {
    auto account = find_account(settings, data, options).value_or(std::nullopt);
    if (!account) {
        return fail("github-signed-out");
    }
    return std::move(*account);
}

std::optional<std::string> password_for(bool protect, const std::optional<Site>& stored) {
    return protect ? std::optional(keep_or_make_password(stored)) : std::nullopt;
}

nlohmann::json json_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A site whose workflow is in place already: only who may see it changes.
Result<Site> change_access(const Settings& settings, const std::filesystem::path& data,
                           const Site& stored, bool protect, const PublishOptions& options) {
    const auto account = KELVO_TRY(signed_in_account(settings, data, options.github));
    const auto password = password_for(protect, stored);
    const auto client = KELVO_TRY(service_client(settings, account.token));
    const auto answer = KELVO_TRY(map_service_response(
        client.client, service_request(client, "POST", site_request_path(*stored.project, "access"),
                                       nlohmann::json{{"password", json_or_null(password)}})));
    Site site = stored;
    site.password = password;
    site.cloud = true;
    site.manual = false;
    // The address is optional here: one that is not a site's keeps the stored one.
    if (auto address = answer_url(answer); is_site_address(address)) {
        site.address = std::move(address);
    }
    ignore_failure(save_site(data, site));  // a record that is not stored is only missing later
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

Result<Site> publish_fully(AppHandle& app, const Settings& settings,
                           const std::filesystem::path& data, const std::string& key,
                           std::string_view owner, std::string_view name, bool protect,
                           const PublishOptions& options) {
    const auto account = KELVO_TRY(signed_in_account(settings, data, options.github));
    // A site last published from this computer keeps its name and password.
    auto stored = find_site(data, key);
    if (stored && !stored->cloud) {
        stored.reset();
    }

    emit_step(app, "check");
    const auto repo = KELVO_TRY(fetch_repo_info(settings, account, owner, name));
    // GitHub builds the site; here it is only downloaded and checked.
    KELVO_TRY(check_repo_content(data, settings, account, repo, options.download));
    if (!has_workflow_scope(account)) {
        return fail("github-needs-workflow");
    }

    emit_step(app, "connect");
    const auto password = password_for(protect, stored);
    const auto client = KELVO_TRY(service_client(settings, account.token));
    const auto [site_name, address] = KELVO_TRY(
        setup_site(client, repo.id, stored_site_name(stored), site_slug(repo.name), password));

    const auto runs = KELVO_TRY(list_workflow_runs(settings, account, repo));
    const std::uint64_t baseline = runs.empty() ? 0 : runs.front().id;
    const auto text = KELVO_TRY(render_workflow(settings, repo.default_branch, site_name, address));
    KELVO_TRY(start_workflow(app, settings, account, repo, text, options));

    emit_step(app, "build");
    const auto run = KELVO_TRY(wait_for_run(settings, account, repo, baseline, options.runs));
    wait_until_online(address, options.online);
    const Site site{.repo = key,
                    .project = site_name,
                    .address = address,
                    .password = password,
                    .commit = run.head_sha,
                    .failed = std::nullopt,
                    .cloud = true,
                    .manual = false};
    ignore_failure(save_site(data, site));  // a record that is not stored is only missing later
    emit_step(app, "done");
    return site;
}

}  // namespace

Result<Site> publish_via_actions(AppHandle& app, const Settings& settings,
                                 const std::filesystem::path& data, std::string_view owner,
                                 std::string_view name, bool protect,
                                 const PublishOptions& options) {
    const WindowPin pin(app);
    const auto key = fmt::format("{}/{}", owner, name);
    if (const auto stored = find_site(data, key);
        stored && stored->cloud && !stored->manual && stored_site_name(stored)) {
        auto changed = change_access(settings, data, *stored, protect, options);
        // A site the service no longer knows is published again from the start.
        if (changed || changed.error().code != "no-site") {
            return changed;
        }
    }
    return publish_fully(app, settings, data, key, owner, name, protect, options);
}

}  // namespace kelvo
