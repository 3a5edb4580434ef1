#include "github/account.h"
#include "github/repo_head.h"

namespace kelvo {

Result<std::string> read_repo_head(const Settings& settings, const std::filesystem::path& data,
                                   std::string_view owner, std::string_view name,
                                   const GitHubOptions& options) {
    // GitHub out of reach reads as signed out here, as no account does.
    const auto account = find_account(settings, data, options).value_or(std::nullopt);
    if (!account) {
        return fail("github-signed-out", "");
    }
    return repo_head_sha(settings, *account, owner, name);
}

}  // namespace kelvo
