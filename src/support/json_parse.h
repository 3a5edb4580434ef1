#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvo {

// Arrays and objects nested deeper than this are refused: the parser itself needs no stack for
// them, but writing, copying or comparing such a value recurses once per level, and a hostile
// answer of 100,000 levels would overflow a thread's stack. No answer the application reads
// comes near it.
inline constexpr int json_nesting_limit = 256;

// The text as JSON, or none when it is not JSON or nests deeper than json_nesting_limit. Every
// JSON the application reads from the network goes through here. Linear in the text's length.
[[nodiscard]] std::optional<nlohmann::json> parse_json(std::string_view text);

// The same, keeping the order of object keys as written: the page's own messages.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

// The text as a JSON string (invalid UTF-8 replaced), for a detail that names a value: its
// quotes, line breaks and other controls show for what they are.
[[nodiscard]] std::string json_quoted(std::string_view text);

}  // namespace kelvo
