#include "support/json_parse.h"

#include <cstddef>

namespace kelvo {

namespace {

// Whether no array or object lies deeper than the limit, counting brackets outside strings. On
// JSON, and on any start of it up to where a parser stops, this is exactly the nesting the
// parser would build; a text that is not JSON is refused by the parse that follows. One pass
// without a tree: nlohmann's own depth callback rescans the parent at every closing bracket,
// which made a long array quadratic.
bool nests_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > json_nesting_limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

template <typename Json>
std::optional<Json> parse_within_limit(std::string_view text) {
    if (!nests_within_limit(text)) {
        return std::nullopt;
    }
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string json_quoted(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
    return parse_within_limit<nlohmann::json>(text);
}

std::optional<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
    return parse_within_limit<nlohmann::ordered_json>(text);
}

}  // namespace kelvo
