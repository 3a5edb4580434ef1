#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "github/github_options.h"
#include "github/types.h"
#include "projects/project_folder.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// One repository of the list, with its site when the application has published it.
struct ProjectEntry {
    std::string owner{};
    std::string name{};
    bool is_private = true;
    std::string pushed_at{};
    std::optional<std::string> address{};
    std::optional<std::string> password{};
    bool manual = false;

    bool operator==(const ProjectEntry&) const = default;
};

// What the list screen shows: the login, the repository worked on right now ("owner/name" as
// its local checkout's remote spells it) and the repositories, most recently pushed first.
struct ProjectList {
    std::string login{};
    std::optional<std::string> current{};
    std::vector<ProjectEntry> projects{};
};

// The signed-in user's repositories that the user may push to and that are not archived (one
// page of at most 100), joined with the site records, after bringing addresses of the former
// form up to date in the records. "github-signed-out" without an account; "network" or
// "github-failed" from the repository request.
[[nodiscard]] Result<ProjectList> list_projects(const Settings& settings,
                                                const std::filesystem::path& data,
                                                const GitHubOptions& options,
                                                const LocalSearch& where);

// The next element from `position` on that the user may push to and that is not archived, read
// as a RepoInfo; `position` is left after it. None at `end`.
[[nodiscard]] std::optional<RepoInfo> next_pushable_repo(nlohmann::json::const_iterator& position,
                                                         nlohmann::json::const_iterator end);

// The repository of the first of the five newest session files whose working folder has a
// GitHub remote, spelled as the remote spells it, when the list holds it (ignoring ASCII case).
[[nodiscard]] std::optional<std::string> current_project(const LocalSearch& where,
                                                         const std::vector<ProjectEntry>& projects);

// The answer of `projects`, keys in the order the page reads them and nulls written out.
[[nodiscard]] nlohmann::ordered_json project_list_json(const ProjectList& list);

}  // namespace kelvo
