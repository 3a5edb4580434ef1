/*
 * Publishes a repository from this computer in one function, from finding the account to saving
 * the record. The earlier record is read first, since it supplies the site name and password to
 * reuse; the download, the checks, the build and the upload then follow, each working on what the
 * one before it returned. A failing step leaves the function at once, and the pin and the work
 * folder are released by their destructors.
 */
#include "publish/publish_from_mac.h"

#include <fmt/format.h>

#include "github/account.h"
#include "github/repo_info.h"
#include "github/repo_tarball.h"
#include "publish/repo_check.h"
#include "repo/node_tools.h"
#include "repo/project_kind.h"
#include "repo/repo_download.h"
#include "repo/site_build.h"
#include "repo/site_page.h"
#include "service/service_client.h"
#include "service/site_names.h"
#include "service/upload.h"

namespace kelvo {

Result<Site> publish_from_mac(AppHandle& app, const Settings& settings,
                              const std::filesystem::path& data, std::string_view owner,
                              std::string_view name, bool protect, const PublishOptions& options) {
    const WindowPin pin(app);
    // GitHub out of reach counts as signed out here, as no account does.
    const auto account = find_account(settings, data, options.github).value_or(std::nullopt);
    if (!account) {
        return fail("github-signed-out");
    }
    const auto key = fmt::format("{}/{}", owner, name);
    // The stored record may come from either route: its name is kept, and its password too.
    auto stored = find_site(data, key);
    // A record without cloud counts as absent: its name is not reused, and a protected site then
    // gets a new password.
    if (stored && !stored->cloud) {
        stored.reset();
    }
    // A folder of this publication's own, removed on every way out.
    const auto work = KELVO_TRY(WorkFolder::create(data, owner, name));

    emit_step(app, "check");
    const auto repo = KELVO_TRY(fetch_repo_info(settings, *account, owner, name));
    const auto top = KELVO_TRY(fetch_repo_tarball(account->client,
                                                  repo_tarball_request(settings, *account, repo),
                                                  work.path(), options.download));
    KELVO_TRY(refuse_secrets(top));
    const auto plan = KELVO_TRY(detect_project_kind(top));
    // Node.js is looked for only when the plan has a build, so a site that needs none does not
    // cause an install.
    if (plan.build && !find_node(data)) {
        emit_step(app, "tools");
        KELVO_TRY(install_node(data, settings));
    }

    emit_step(app, "build");
    const auto folder = KELVO_TRY(build_site(data, top, plan, work.path(), options.build));
    KELVO_TRY(check_page_loads(top, folder, PublishedFiles::all_but_hidden));

    emit_step(app, "upload");
    // Without protection the password is empty, and the record saved below loses the old one too,
    // so protecting the site again later makes a new one.
    const auto password =
        protect ? std::optional(keep_or_make_password(stored)) : std::optional<std::string>();
    const auto client = KELVO_TRY(service_client(settings, account->token));
    const auto [site_name, address] = KELVO_TRY(
        upload_site(client, folder, stored_site_name(stored), site_slug(repo.name), password));
    // manual marks this route: publish_via_actions takes its short cut of changing only the access
    // when the stored record has manual false.
    const Site site{.repo = key,
                    .project = site_name,
                    .address = address,
                    .password = password,
                    .commit = std::nullopt,
                    .failed = std::nullopt,
                    .cloud = true,
                    .manual = true};
    // Reached only after a successful upload, so a failure in an earlier step leaves the stored
    // record as it was.
    wait_until_online(address, options.online);
    ignore_failure(save_site(data, site));  // a record that is not stored is only missing later
    emit_step(app, "done");
    return site;
}

}  // namespace kelvo
