/*
 * Builds the list screen's data by joining GitHub's repositories with the local site records and
 * the local session files. list_projects runs the steps in a fixed order: account, records,
 * address update, request, join, and last the current project, which is checked against the
 * finished list. The records are matched by an "owner/name" key, ignoring ASCII case. A missing
 * account or a failed request ends the call with an error, while a missing record or session only
 * leaves fields empty. project_list_json then turns the result into the page's JSON.
 */
#include "projects/project_list.h"

#include <algorithm>

#include <fmt/format.h>

#include "github/account.h"
#include "github/github_api.h"
#include "github/repo_info.h"
#include "projects/git_remote.h"
#include "projects/session_files.h"
#include "sites/site_records.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_current_files = 5;
// The list keeps the order of GitHub's answer, as nothing here sorts it afterwards; "most recently
// pushed first" rests on this query alone.
constexpr const char* repos_path =
    "/user/repos?sort=pushed&per_page=100&affiliation=owner,collaborator,organization_member";

// A missing key or a value of another type equals neither true nor false. A repository without
// "permissions" or "archived" is therefore kept: only an explicit push=false or archived=true
// drops it.
bool is_boolean(const nlohmann::json& object, const char* key, bool value) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>() == value;
}

// Sites once served under the former service base at /s/NAME now have a sub-domain of their
// own. Every changed record is saved at once, before GitHub is asked.
void update_former_addresses(const Settings& settings, const fs::path& data,
                             std::vector<Site>& sites) {
    for (Site& site : sites) {
        if (!site.project || !site.address) {
            continue;
        }
        std::string_view address = *site.address;
        while (address.ends_with('/')) {
            address.remove_suffix(1);
        }
        if (address != fmt::format("{}/s/{}", settings.former_service_base, *site.project)) {
            continue;
        }
        std::string updated = fmt::format("https://{}.{}", *site.project, settings.sites_domain);
        if (updated == *site.address) {
            continue;
        }
        site.address = std::move(updated);
        // The list shows the new address even when it is not stored.
        ignore_failure(save_site(data, site));
    }
}

ProjectEntry entry_for(RepoInfo repo, const std::vector<Site>& sites) {
    ProjectEntry entry{.owner = std::move(repo.owner),
                       .name = std::move(repo.name),
                       .is_private = repo.is_private,
                       .pushed_at = std::move(repo.pushed_at),
                       .address = std::nullopt,
                       .password = std::nullopt,
                       .manual = false};
    // Built from `entry`, because the strings of `repo` have been moved out by now. When several
    // records match the key, the first one supplies the address and password.
    const std::string key = fmt::format("{}/{}", entry.owner, entry.name);
    const auto site = std::find_if(sites.begin(), sites.end(), [&](const Site& candidate) {
        return equals_ignoring_ascii_case(candidate.repo, key);
    });
    if (site != sites.end()) {
        entry.address = site->address;
        entry.password = site->password;
        entry.manual = site->manual;
    }
    return entry;
}

// Both branches are spelled out as JSON values because the conditional operator needs one common
// type.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<RepoInfo> next_pushable_repo(nlohmann::json::const_iterator& position,
                                           nlohmann::json::const_iterator end) {
    while (position != end) {
        // The step forward comes before the tests, so both `continue` and the return leave
        // `position` behind the element. For [archived, A, B] the first call returns A with
        // `position` at B, and the next call returns B. An element that is not an object skips
        // both tests and goes to parse_repo.
        const nlohmann::json& element = *position++;
        if (element.is_object()) {
            const auto permissions = element.find("permissions");
            if (permissions != element.end() && permissions->is_object() &&
                is_boolean(*permissions, "push", false)) {
                continue;
            }
            if (is_boolean(element, "archived", true)) {
                continue;
            }
        }
        return parse_repo(element);
    }
    return std::nullopt;
}

std::optional<std::string> current_project(const LocalSearch& where,
                                           const std::vector<ProjectEntry>& projects) {
    const auto files = newest_session_files(where.home);
    std::optional<GitRemote> remote;
    // The search stops at the first session whose folder has a remote, even if the list turns out
    // not to hold that repository. Older sessions are not tried then, and the answer is none.
    for (std::size_t i = 0; i < std::min(files.size(), max_current_files) && !remote; ++i) {
        if (const auto cwd = read_session_cwd(files[i].path)) {
            remote = git_remote_of(*cwd, where.host);
        }
    }
    if (!remote) {
        return std::nullopt;
    }
    // The comparison ignores case, but the remote's spelling is what is returned: "Team/App" from
    // the remote matches a listed "team/app" and comes back as "Team/App". A caller comparing it
    // with the entries has to ignore case as well.
    std::string key = fmt::format("{}/{}", remote->owner, remote->name);
    const bool listed = std::any_of(projects.begin(), projects.end(), [&](const ProjectEntry& e) {
        return equals_ignoring_ascii_case(fmt::format("{}/{}", e.owner, e.name), key);
    });
    return listed ? std::optional(std::move(key)) : std::nullopt;
}

Result<ProjectList> list_projects(const Settings& settings, const fs::path& data,
                                  const GitHubOptions& options, const LocalSearch& where) {
    // A signed-out call ends here, before any record is read or rewritten.
    const auto account = KELVO_TRY(require_account(settings, data, options));
    std::vector<Site> sites = load_sites(data);
    // Has to come before the join below, which copies the addresses out of `sites`.
    update_former_addresses(settings, data, sites);

    const auto answer = KELVO_TRY(send_checked(
        account.client, github_request(settings, account, "GET", repos_path), "github-failed"));
    ProjectList list{.login = account.login, .current = std::nullopt, .projects = {}};
    // An answer of another JSON type gives an empty list, not an error.
    if (answer.is_array()) {
        auto position = answer.cbegin();
        while (auto repo = next_pushable_repo(position, answer.cend())) {
            list.projects.push_back(entry_for(std::move(*repo), sites));
        }
    }
    // Needs the filled list: with no projects in it, the result would be none whatever the
    // sessions say.
    list.current = current_project(where, list.projects);
    return list;
}

nlohmann::ordered_json project_list_json(const ProjectList& list) {
    nlohmann::ordered_json projects = nlohmann::ordered_json::array();
    for (const ProjectEntry& entry : list.projects) {
        nlohmann::ordered_json item;
        item["owner"] = entry.owner;
        item["name"] = entry.name;
        item["private"] = entry.is_private;
        item["pushed_at"] = entry.pushed_at;
        item["address"] = text_or_null(entry.address);
        item["password"] = text_or_null(entry.password);
        item["manual"] = entry.manual;
        projects.push_back(std::move(item));
    }
    nlohmann::ordered_json json;
    json["login"] = list.login;
    json["current"] = text_or_null(list.current);
    json["projects"] = std::move(projects);
    return json;
}

}  // namespace kelvo
