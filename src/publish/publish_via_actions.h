#pragma once

#include <filesystem>
#include <string_view>

#include "publish/publish_options.h"
#include "publish/site_records.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Publishes the repository so that GitHub rebuilds and republishes it after every push. A site
// published this way before only has its access changed (no progress, no probe), unless the
// service no longer knows it; otherwise the repository is checked, the site registered, the
// workflow put into the default branch (directly, through a pull request, or started by hand
// when it is there already) and its run awaited. The window stays on top meanwhile. The record
// is saved only at the end of a success.
[[nodiscard]] Result<Site> publish_via_actions(AppHandle& app, const Settings& settings,
                                               const std::filesystem::path& data,
                                               std::string_view owner, std::string_view name,
                                               bool protect, const PublishOptions& options = {});

}  // namespace kelvo
