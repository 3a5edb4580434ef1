#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace kelvo::shell {

// Serves the embedded page files as kelvo://localhost/..., each response with the page policy.
// The context must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

// The page's text with its policy in a meta element at the start of its head, where it governs
// everything the page names. Nothing when anything but the doctype, comments and the html tag
// comes before the head, or there is no head: such a page goes through the scheme instead.
std::optional<std::string> with_policy(std::string html, std::string_view policy);

// The window's page with its policy, for the view to load with the navigation itself: a first
// request through the scheme waits on a web process that is still starting. Nothing when the
// page is missing or cannot carry its policy.
std::optional<std::string> page_document(const AppContext& context, std::string_view page);

}  // namespace kelvo::shell
