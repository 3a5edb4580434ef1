#pragma once

#include <string_view>

namespace kelvo::shell {

// The user script injected at document start: defines window.__KELVO__ for the page.
std::string_view bridge_script();

}  // namespace kelvo::shell
