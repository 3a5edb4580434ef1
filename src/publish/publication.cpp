/*
 * Holds what the publishing routes share. A command first calls start_publication for the account
 * and the stored record, then publish_route with the steps of its own route. publish_route picks
 * the password, runs those steps, waits for the address and saves the record, so a route only has
 * to place the site and say where it is.
 */
#include "publish/publication.h"

#include <fmt/format.h>

#include "github/account.h"
#include "service/online_wait.h"
#include "service/site_names.h"
#include "service/site_password.h"

namespace kelvo {

std::string PublishCall::key() const {
    return fmt::format("{}/{}", owner, name);
}

Result<PublishStart> start_publication(const PublishCall& call) {
    auto account = KELVO_TRY(require_account(call.settings, call.data, call.options.github));
    return PublishStart{.account = std::move(account), .stored = find_site(call.data, call.key())};
}

Result<Site> publish_route(const PublishCall& call, const PublishStart& start, Route route,
                           const RouteSteps& steps) {
    // Chosen once, so the steps and the saved record use the same password. The Publication below
    // only refers to it and to `start`, so the steps must not keep it after they return.
    const auto password = choose_password(call.protect, start.stored);
    auto placed = KELVO_TRY(steps(Publication{
        .call = call, .account = start.account, .stored = start.stored, .password = password}));

    // Has to precede the record, which moves the address out of `placed`.
    wait_until_online(placed.address, call.options.online);
    const Site site{.repo = call.key(),
                    .project = std::move(placed.name),
                    .address = std::move(placed.address),
                    .password = password,
                    .commit = std::move(placed.commit),
                    .failed = std::nullopt,
                    .cloud = true,
                    .manual = route == Route::direct};
    ignore_failure(
        save_site(call.data, site));  // a record that is not stored is only missing later
    emit_step(call.app, "done");
    return site;
}

// Without "protect" even a stored password is ignored. With it, a missing record and a record
// without a password are treated alike.
std::optional<std::string> choose_password(bool protect, const std::optional<Site>& stored) {
    if (!protect) {
        return std::nullopt;
    }
    return keep_or_make_password(stored ? stored->password : std::nullopt);
}

std::optional<std::string> stored_site_name(const std::optional<Site>& stored) {
    if (stored && stored->project && is_site_name(*stored->project)) {
        return stored->project;
    }
    return std::nullopt;
}

}  // namespace kelvo
