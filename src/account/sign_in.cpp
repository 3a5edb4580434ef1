#include "account/sign_in.h"

#include "github/account.h"
#include "github/browser_sign_in.h"
#include "github/device_sign_in.h"
#include "github/gh_install.h"
#include "support/http_client.h"
#include "support/text.h"

namespace kelvo {

Result<std::string> github_sign_in_body(AppHandle& app, const Settings& settings,
                                        const std::filesystem::path& data,
                                        const GitHubOptions& options) {
    WindowPin pin(app);
    // Without libcurl no token can be checked, the one found or a new one: the user hears why
    // before a sign-in that could not end well.
    KELVO_TRY(require_http_library());
    if (auto account = find_account(settings, data, options);
        account && has_workflow_scope(*account)) {
        return std::move(account->login);
    }
    const std::string client_id = trim_unicode(settings.oauth_client_id);
    const std::string client_secret = trim_unicode(settings.oauth_client_secret);
    if (!client_id.empty() && !client_secret.empty()) {
        return oauth_loopback_sign_in(app, settings, data, client_id, client_secret, options);
    }
    return gh_device_sign_in(app, settings, data, options);
}

Result<std::optional<std::string>> read_github_account(const Settings& settings,
                                                       const std::filesystem::path& data,
                                                       const GitHubOptions& options) {
    // Without the own gh the search goes on with the ones found elsewhere.
    ignore_failure(ensure_gh(settings, data));
    if (auto account = find_account(settings, data, options)) {
        return std::optional<std::string>(std::move(account->login));
    }
    return std::optional<std::string>();
}

}  // namespace kelvo
