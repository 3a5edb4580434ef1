#pragma once

#include <string>

namespace kelvo {

// The values fixed when the program is built. Code receives them explicitly; tests build their
// own pointing at fakes on 127.0.0.1.
struct Settings {
    std::string github_api;           // "https://api.github.com", no trailing slash
    std::string github_web;           // "https://github.com"
    std::string github_host;          // "github.com"
    std::string service_base;         // publishing service, scheme and host
    std::string former_service_base;  // where sites used to be served
    std::string sites_domain;         // every site gets a sub-domain of it
    std::string node_channel;         // ".../dist/latest-v22.x"
    std::string oauth_client_id;      // browser sign-in only when both are set
    std::string oauth_client_secret;
    std::string gh_version;   // "2.63.2"
    std::string gh_platform;  // "linux_amd64"
    std::string gh_sha256;    // of the release archive
    // Whether "--automation" may hand the window to WebDriver: only the builds that tests drive
    // allow it, as a session can call every command the page can.
    bool automation_allowed = false;

    // The values this program was built with: the product's real endpoints, or the loopback
    // fakes' in the programs that tests start. Defined by the settings library the program
    // links (cmake/settings.cmake).
    static Settings built_in();

    // "gh_2.63.2_linux_amd64.tar.gz"
    std::string gh_archive_name() const;
    // "gh_2.63.2_linux_amd64"
    std::string gh_folder_name() const;
    // GitHub's release download address of the pinned gh archive.
    std::string gh_download_url() const;
};

}  // namespace kelvo
