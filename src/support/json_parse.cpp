#include "support/json_parse.h"

namespace kelvo {

std::optional<nlohmann::json> parse_json(std::string_view text) {
    using json = nlohmann::json;
    bool too_deep = false;
    // `depth` counts the arrays and objects around the one starting. Refusing it makes the
    // parser skip its contents without building them; the whole text is then refused.
    const json::parser_callback_t refuse_deep = [&too_deep](int depth, json::parse_event_t event,
                                                            json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= json_nesting_limit) {
            too_deep = true;
            return false;
        }
        return true;
    };
    json value = json::parse(text, refuse_deep, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kelvo
