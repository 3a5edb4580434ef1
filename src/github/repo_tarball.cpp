/*
 * Builds the archive request without sending it; a repository path that cannot be formed comes
 * back as the problem instead.
 */
#include "github/repo_tarball.h"

#include <fmt/format.h>

#include "github/github_api.h"

namespace kelvo {

Result<HttpRequest> repo_tarball_request(const Settings& settings, const Account& account,
                                         const RepoInfo& repo) {
    return github_request(
        settings, account, "GET",
        fmt::format("{}/tarball/{}", KELVO_TRY(repo_path(repo)), path_part(repo.default_branch)));
}

}  // namespace kelvo
