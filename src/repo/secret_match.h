#pragma once

#include <optional>
#include <string_view>

namespace kelvo {

// How the rules' prefixes are sought in a text. Both find the same secrets.
enum class SecretSearch {
    // A many-pattern matcher (Hyperscan) where this processor runs it, else `plain`.
    fastest,
    // Tries the rules at every place where a prefix's first two letters stand.
    plain,
};

// The label of the first rule that matches valid UTF-8 text, or nothing.
[[nodiscard]] std::optional<std::string_view> secret_in_text(
    std::string_view text, SecretSearch search = SecretSearch::fastest);

}  // namespace kelvo
