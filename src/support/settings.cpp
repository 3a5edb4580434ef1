#include "support/settings.h"

#include "build_settings.h"

namespace kelvo {

Settings Settings::built_in() {
    return Settings{
        .github_api = build::github_api,
        .github_web = build::github_web,
        .github_host = build::github_host,
        .service_base = build::service_base,
        .former_service_base = build::former_service_base,
        .sites_domain = build::sites_domain,
        .node_channel = build::node_channel,
        .oauth_client_id = build::oauth_client_id,
        .oauth_client_secret = build::oauth_client_secret,
        .gh_version = build::gh_version,
        .gh_platform = build::gh_platform,
        .gh_sha256 = build::gh_sha256,
    };
}

std::string Settings::gh_folder_name() const {
    return "gh_" + gh_version + "_" + gh_platform;
}

std::string Settings::gh_archive_name() const {
    return gh_folder_name() + ".tar.gz";
}

std::string Settings::gh_download_url() const {
    return github_web + "/cli/cli/releases/download/v" + gh_version + "/" + gh_archive_name();
}

}  // namespace kelvo
