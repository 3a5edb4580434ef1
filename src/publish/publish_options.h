#pragma once

#include "github/github_options.h"
#include "github/waits.h"
#include "repo/repo_download.h"
#include "repo/site_build.h"
#include "service/online_wait.h"

namespace kelvo {

// Where account discovery looks and every limit and pause of the two publish flows. The
// defaults are the product's; start-up fills `github` from the environment, tests shorten the
// waits.
struct PublishOptions {
    GitHubOptions github{};
    RunWaits runs{};
    MergeWaits merge{};
    OnlineWaitOptions online{};
    RepoDownloadOptions download{};
    BuildOptions build{};
};

}  // namespace kelvo
