#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "github/types.h"
#include "publish/publish_options.h"
#include "sites/site_records.h"
#include "support/app_handle.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// One call of a publish command: the repository as the page named it and the user's choice.
struct PublishCall {
    AppHandle& app;
    const Settings& settings;
    const std::filesystem::path& data;
    std::string_view owner;
    std::string_view name;
    bool protect = false;
    const PublishOptions& options;

    // "owner/name" as the page spelled it: the record's key.
    [[nodiscard]] std::string key() const;
};

// What a route's own steps start from.
struct Publication {
    const PublishCall& call;
    const Account& account;
    // The repository's record, from either route: its site name is kept, and with "protect" its
    // password too.
    const std::optional<Site>& stored;
    const std::optional<std::string>& password;  // none for a site open to everyone
};

// Where a route's own steps left the site.
struct PlacedSite {
    std::string name;
    std::string address;
    std::optional<std::string> commit;  // the head commit of GitHub's run; none from here
};

enum class Route { actions, direct };
using RouteSteps = std::function<Result<PlacedSite>(const Publication&)>;

// What a publish command finds before it does anything: the signed-in account and the
// repository's record. Looked up once per call, by whichever route runs first.
struct PublishStart {
    Account account;
    std::optional<Site> stored;
};

// The account ("github-signed-out" without one: each lookup runs every gh and checks a token
// with GitHub) and the stored record.
[[nodiscard]] Result<PublishStart> start_publication(const PublishCall& call);

// The frame both routes share: the password, then the route's steps, the wait for the site to
// answer, the record saved (a failed save does not fail the publication) and "done". A failure of
// the steps ends it with no record written.
[[nodiscard]] Result<Site> publish_route(const PublishCall& call, const PublishStart& start,
                                         Route route, const RouteSteps& steps);

// The password a publication sets: with "protect" the stored one, else a new one; without it
// none.
[[nodiscard]] std::optional<std::string> choose_password(bool protect,
                                                         const std::optional<Site>& stored);

// The record's site name when it has the form of one. A name of another form (a file changed by
// hand, say) never goes into a request; the site is then looked for as if none were stored.
[[nodiscard]] std::optional<std::string> stored_site_name(const std::optional<Site>& stored);

}  // namespace kelvo
