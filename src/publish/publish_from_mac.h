#pragma once

#include <filesystem>
#include <string_view>

#include "publish/publish_options.h"
#include "publish/site_records.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Publishes the repository from this computer: downloads and checks it, builds it when it
// needs a build (installing Node.js first when there is none) and uploads the files itself. A
// site published this way is not rebuilt after later pushes. The work folder is cleared before
// and removed after, the window stays on top meanwhile, and the record is saved only at the end
// of a success.
[[nodiscard]] Result<Site> publish_from_mac(AppHandle& app, const Settings& settings,
                                            const std::filesystem::path& data,
                                            std::string_view owner, std::string_view name,
                                            bool protect, const PublishOptions& options = {});

}  // namespace kelvo
