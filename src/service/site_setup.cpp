/*
 * Asks the service to set up a site, trying the candidate names in order until one is accepted. A
 * taken name leads to the next candidate unless it was a stored one, and an answer naming a
 * different site of the repository replaces the whole list with that name. Other problems end the
 * attempt with their error.
 */
#include "service/site_setup.h"

#include <algorithm>

#include <fmt/format.h>

#include "service/site_names.h"
#include "support/json_parse.h"

namespace kelvo {

std::string answer_url(const nlohmann::json& answer) {
    if (answer.is_object()) {
        auto url = answer.find("url");
        if (url != answer.end() && url->is_string()) {
            return url->get<std::string>();
        }
    }
    return {};
}

Result<std::pair<std::string, std::string>> setup_site(
    const ServiceClient& client, std::uint64_t repo_id,
    const std::optional<std::string>& stored_name, std::string_view slug,
    const std::optional<std::string>& password, const SetupOptions& options) {
    nlohmann::json body{
        {"password", password ? nlohmann::json(*password) : nlohmann::json(nullptr)},
        {"repoId", repo_id}};
    auto candidates = candidate_site_names(stored_name, slug);
    int restarts = 0;
    // The header has no step: a branch that goes on sets the index itself, since a restart begins
    // at 0 again.
    for (std::size_t index = 0; index < candidates.size();) {
        const auto& name = candidates[index];
        const auto answer = KELVO_TRY(ask_service(
            client.client,
            service_request(client, "POST", KELVO_TRY(site_request_path(name, "setup")), body)));
        if (answer.accepted()) {
            return std::pair{name, KELVO_TRY(site_address(answer.body, "setup"))};
        }
        // The repository has a site already: that one is the site to set up.
        if (answer.code == "repo-has-site" &&
            std::find(candidates.begin(), candidates.end(), answer.detail) == candidates.end() &&
            restarts < options.max_restarts) {
            // The name goes into requests and the workflow file: only one of our own form.
            if (!is_site_name(answer.detail)) {
                return fail("cloud-failed",
                            fmt::format("the service named the repository's site {}, which is "
                                        "not a site name",
                                        json_quoted(answer.detail)));
            }
            // With a limit of 5, five such answers are followed and a sixth falls through to the
            // error below.
            ++restarts;
            // The reference called name points into the list replaced here, so it must not be read
            // after this; the next round binds it anew.
            candidates = {answer.detail};
            index = 0;
            continue;
        }
        auto problem = service_problem(answer);
        // A stored name is a list of one, so its being taken is final; generated names have
        // alternatives left.
        if (problem.code == "name-taken" && !stored_name) {
            ++index;
            continue;
        }
        return std::unexpected(std::move(problem));
    }
    return fail("name-taken", slug);
}

}  // namespace kelvo
