/*
 * Turns GitHub's repository JSON into a RepoInfo, checking the type of each value before using it.
 * The fetch checks the HTTP answer first, so a body that parses but lacks fields still succeeds
 * with defaults.
 */
#include "github/repo_info.h"

#include <fmt/format.h>

#include "github/github_api.h"

namespace kelvo {

RepoInfo parse_repo(const nlohmann::json& value) {
    RepoInfo repo;
    if (!value.is_object()) {
        return repo;
    }
    repo.id = json_id(value, "id");
    if (const auto owner = value.find("owner"); owner != value.end() && owner->is_object()) {
        repo.owner = json_text(*owner, "login");
    }
    repo.name = json_text(value, "name");
    // Without a boolean here the repository keeps counting as private.
    if (const auto flag = value.find("private"); flag != value.end() && flag->is_boolean()) {
        repo.is_private = flag->get<bool>();
    }
    repo.pushed_at = json_text(value, "pushed_at");
    // Tested by hand so that a missing or null branch leaves "main" in place; json_text would
    // overwrite it with "".
    if (const auto branch = value.find("default_branch");
        branch != value.end() && branch->is_string()) {
        repo.default_branch = branch->get<std::string>();
    }
    return repo;
}

Result<RepoInfo> fetch_repo_info(const Settings& settings, const Account& account,
                                 std::string_view owner, std::string_view name) {
    const auto request =
        github_request(settings, account, "GET", KELVO_TRY(repo_path(owner, name)));
    return parse_repo(KELVO_TRY(send_checked(account.client, request, "repo-missing")));
}

}  // namespace kelvo
