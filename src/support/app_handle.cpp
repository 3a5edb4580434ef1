#include "support/app_handle.h"

namespace kelvo {

void emit_progress(AppHandle& app, std::string_view step, std::optional<std::string_view> link) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["step"] = step;
    if (link) {
        payload["link"] = *link;
    }
    app.emit("progress", std::move(payload));
}

void emit_step(AppHandle& app, std::string_view step) {
    emit_progress(app, step);
}

}  // namespace kelvo
