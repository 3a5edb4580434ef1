#pragma once

#include "github/types.h"
#include "support/http_client.h"
#include "support/settings.h"

namespace kelvo {

// GET the archive of the repository's default branch, which GitHub answers with a redirect to
// the .tar.gz. Owner, name and branch are encoded as in every other GitHub path.
[[nodiscard]] Result<HttpRequest> repo_tarball_request(const Settings& settings,
                                                       const Account& account,
                                                       const RepoInfo& repo);

}  // namespace kelvo
