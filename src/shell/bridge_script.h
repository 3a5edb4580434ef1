#pragma once

#include <string>

namespace kelvo::shell {

// What the page learns of the program's build-time settings, before its own script runs.
struct PageSettings {
    // GitHub's website, as the settings name it: the page opens its device-login page and
    // recognises its addresses in error details.
    std::string github_web;
};

// The user script injected at document start: defines window.__KELVO__ for the page, with the
// settings as window.__KELVO__.settings.
std::string bridge_script(const PageSettings& settings);

}  // namespace kelvo::shell
