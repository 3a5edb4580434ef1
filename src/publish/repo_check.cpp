#include "publish/repo_check.h"

#include <string>
#include <vector>

#include "github/repo_tarball.h"
#include "repo/project_kind.h"
#include "repo/secret_scan.h"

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
    const auto work = work_folder(app_folder, repo.owner, repo.name);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    auto checked = [&]() -> Result<void> {
        const auto top = KELVO_TRY(fetch_repo_tarball(
            account.client, repo_tarball_request(settings, account, repo), work, options));
        KELVO_TRY(refuse_secrets(top));
        KELVO_TRY(detect_project_kind(top));
        return {};
    }();
    std::filesystem::remove_all(work, ignored);
    return checked;
}

}  // namespace kelvo
