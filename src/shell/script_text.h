#pragma once

#include <string>
#include <string_view>

#include "command/command_table.h"

namespace kelvo::shell {

// The one way a value enters script text run in the page: JSON with every non-ASCII character
// escaped (so U+2028 and U+2029 cannot end a line) and invalid UTF-8 replaced.
std::string script_value(const Json& value);

// window.__KELVO__.__reply(id, ok, value)
std::string reply_script(const Json& id, bool ok, const Json& value);

// window.__KELVO__.__event(handler, {"event": ..., "id": listener, "payload": ...})
std::string event_script(const Json& handler, std::string_view event, std::uint64_t listener,
                         const Json& payload);

}  // namespace kelvo::shell
