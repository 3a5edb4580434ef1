/*
 * Finds the newest commit of a repository in two requests: the repository's record supplies the
 * default branch, then that branch's commit supplies the sha. A failure in either request is
 * returned at once.
 */
#include "github/repo_head.h"

#include <fmt/format.h>

#include "github/github_api.h"
#include "github/repo_info.h"

namespace kelvo {

Result<std::string> repo_head_sha(const Settings& settings, const Account& account,
                                  std::string_view owner, std::string_view name) {
    const auto repo = KELVO_TRY(fetch_repo_info(settings, account, owner, name));
    const auto address =
        fmt::format("{}/commits/{}", KELVO_TRY(repo_path(repo)), path_part(repo.default_branch));
    const auto commit = KELVO_TRY(send_checked(
        account.client, github_request(settings, account, "GET", address), "github-failed"));
    return json_text(commit, "sha");
}

}  // namespace kelvo
