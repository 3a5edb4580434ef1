#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/service_client.h"

namespace kelvo {

struct SetupOptions {
    // How often the service may point at another site of the repository before giving up.
    int max_restarts = 5;
};

// Registers the site for the repository under the first candidate name the service accepts.
// Answers (site name, address); an accepted answer without an address is "cloud-failed".
[[nodiscard]] Result<std::pair<std::string, std::string>> setup_site(
    const ServiceClient& client, std::uint64_t repo_id,
    const std::optional<std::string>& stored_name, std::string_view slug,
    const std::optional<std::string>& password, const SetupOptions& options = {});

// The "url" of an answer when it is text, else "": for answers whose address is optional.
[[nodiscard]] std::string answer_url(const nlohmann::json& answer);

}  // namespace kelvo
