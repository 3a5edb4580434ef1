#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Full Unicode lower-casing that does not depend on the process's locale (GTK takes the user's
// at start-up, and a Turkish one would turn "I" into a dotless "ı"). Invalid UTF-8 is replaced
// first; NUL bytes are kept.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace kelvo
