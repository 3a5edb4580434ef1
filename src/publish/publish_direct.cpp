/*
 * Takes one repository from download to upload on this computer. publish_direct gathers the
 * account and any earlier record with start_publication, then hands build_and_upload to
 * publish_route as the work for Route::direct. Inside, each step feeds the next: the repository's
 * facts shape the download request, the unpacked folder is scanned and classified, and the folder
 * that build_site returns is what gets uploaded.
 */
#include "publish/publish_direct.h"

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

namespace {

Result<PlacedSite> build_and_upload(const Publication& publication) {
    const PublishCall& call = publication.call;
    const Account& account = publication.account;
    // A folder of this publication's own, removed on every way out.
    const auto work = KELVO_TRY(WorkFolder::create(call.data, call.owner, call.name));

    emit_step(call.app, "check");
    const auto repo = KELVO_TRY(fetch_repo_info(call.settings, account, call.owner, call.name));
    const auto top = KELVO_TRY(fetch_repo_tarball(
        account.client, KELVO_TRY(repo_tarball_request(call.settings, account, repo)), work.path(),
        call.options.download));
    // Scanned before the build, so a repository with findings is refused before Node.js is
    // installed or any build runs.
    KELVO_TRY(refuse_secrets(top));
    const auto plan = KELVO_TRY(detect_project_kind(top));
    if (plan.build && !find_node(call.data)) {
        emit_step(call.app, "tools");
        KELVO_TRY(install_node(call.data, call.settings));
    }

    emit_step(call.app, "build");
    const auto folder =
        KELVO_TRY(build_site(call.data, top, plan, work.path(), call.options.build));
    KELVO_TRY(check_page_loads(top, folder, PublishedFiles::all_but_hidden));

    emit_step(call.app, "upload");
    const auto client = KELVO_TRY(service_client(call.settings, account.token));
    // Not const, unlike the values above, so that both strings can be moved into the PlacedSite.
    auto [name, address] =
        KELVO_TRY(upload_site(client, folder, stored_site_name(publication.stored),
                              site_slug(repo.name), publication.password));
    return PlacedSite{.name = std::move(name), .address = std::move(address), .commit = {}};
}

}  // namespace

Result<Site> publish_direct(const PublishCall& call) {
    const WindowPin pin(call.app);
    const auto start = KELVO_TRY(start_publication(call));
    return publish_route(call, start, Route::direct, build_and_upload);
}

}  // namespace kelvo
