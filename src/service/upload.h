#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/service_client.h"
#include "service/site_files.h"

namespace kelvo {

// Puts the folder online: a manifest of every file, a name the service accepts, the contents it
// lacks, then the switch to the new files. Answers (site name, address).
[[nodiscard]] Result<std::pair<std::string, std::string>> upload_site(
    const ServiceClient& client, const std::filesystem::path& site_folder,
    const std::optional<std::string>& stored_name, std::string_view slug,
    const std::optional<std::string>& password, const WalkOptions& walk = {});

}  // namespace kelvo
