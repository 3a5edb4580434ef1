#pragma once

#include <webkit2/webkit2.h>

#include "app/app_context.h"

namespace kelvo::shell {

// Serves the embedded page files as kelvo://localhost/..., each response with the page policy.
// The context must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace kelvo::shell
