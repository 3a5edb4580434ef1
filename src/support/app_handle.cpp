/*
 * Builds the payload for progress events and passes it to the application handle.
 */
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

namespace kelvo {

Result<void> emit_progress(AppHandle& app, std::string_view step,
                           std::optional<std::string_view> link) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["step"] = step;
    // Without a link the key is left out rather than set to null.
    if (link) {
        payload["link"] = *link;
    }
    return app.emit("progress", payload.dump());
}

void emit_step(AppHandle& app, std::string_view step) {
    ignore_failure(emit_progress(app, step));
}

}  // namespace kelvo
