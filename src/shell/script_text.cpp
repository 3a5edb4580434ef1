/*
 * Builds the one-line scripts that hand replies and events to the page, passing each variable part
 * through the same JSON encoder, apart from the literal true or false.
 */
#include "shell/script_text.h"

#include <fmt/format.h>

namespace kelvo::shell {

// An indent of -1 keeps the output on one line.
std::string script_value(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The leading && test makes the script do nothing where the page has no such object.
std::string reply_script(const Json& id, bool ok, const Json& value) {
    return fmt::format("window.__KELVO__&&window.__KELVO__.__reply({},{},{});", script_value(id),
                       ok ? "true" : "false", script_value(value));
}

std::string event_script(const Json& handler, std::string_view event, std::uint64_t listener,
                         const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["id"] = listener;
    message["payload"] = payload;
    return fmt::format("window.__KELVO__&&window.__KELVO__.__event({},{});", script_value(handler),
                       script_value(message));
}

}  // namespace kelvo::shell
