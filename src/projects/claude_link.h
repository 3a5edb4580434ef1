#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "projects/project_folder.h"
#include "projects/projects_options.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// The Claude app's link that opens a new coding session with `request` in `folder`:
// claude://code/new?q=REQUEST&folder=FOLDER, both values percent-encoded.
[[nodiscard]] std::string claude_link(std::string_view request,
                                      const std::filesystem::path& folder);

// The request for a repository with no local checkout: clone it into the folder first, then
// the page's request.
[[nodiscard]] std::string clone_request(const Settings& settings, std::string_view owner,
                                        std::string_view name, std::string_view ask);

// Hands the request to the Claude app in the repository's local checkout; without one, in the
// folder "Veduzodezud" of the home folder (created) with the clone request. "no-claude" with
// the system's text when no handler takes the link.
[[nodiscard]] Result<void> open_in_claude_body(const Settings& settings,
                                               const ProjectsOptions& options,
                                               std::string_view owner, std::string_view name,
                                               std::string_view ask);

}  // namespace kelvo
