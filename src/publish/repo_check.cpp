#include "publish/repo_check.h"

#include <string>
#include <vector>

#include "github/repo_tarball.h"
#include "repo/project_kind.h"
#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "repo/site_page.h"

namespace kelvo {

Result<void> refuse_secrets(const std::filesystem::path& top) {
    std::vector<std::string> findings;
    KELVO_TRY(scan_secrets(top, top, findings));
    if (findings.empty()) {
        return {};
    }
    std::string detail;
    for (const auto& finding : findings) {
        detail += (detail.empty() ? "" : "\n") + finding;
    }
    return fail("secrets", detail);
}

Result<void> check_repo_content(const std::filesystem::path& app_folder, const Settings& settings,
                                const Account& account, const RepoInfo& repo,
                                const RepoDownloadOptions& options) {
    // A folder of this check's own, removed when it returns, whatever happens.
    const auto work = KELVO_TRY(WorkFolder::create(app_folder, repo.owner, repo.name));
    const auto top = KELVO_TRY(
        fetch_repo_tarball(account.client, KELVO_TRY(repo_tarball_request(settings, account, repo)),
                           work.path(), options));
    KELVO_TRY(refuse_secrets(top));
    const auto plan = KELVO_TRY(detect_project_kind(top));
    // A ready-made site goes online as it is here; GitHub's run checks what a build makes.
    if (!plan.build) {
        if (const auto site = KELVO_TRY(resolve_inside(top, plan.folder))) {
            KELVO_TRY(check_page_loads(top, *site, PublishedFiles::ready_made));
        }
    }
    return {};
}

}  // namespace kelvo
