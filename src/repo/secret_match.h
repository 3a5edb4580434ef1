#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kelvo {

// What may follow a rule's prefix.
enum class TokenRun {
    // At least the rule's count of token characters: ASCII letters, digits, "-" and "_".
    at_least,
    // Exactly the rule's count of upper-case ASCII letters or digits, and no token character
    // after them, as in an AWS key ID.
    exact_upper_case,
};

// A rule for an API token: its prefix, where no token character stands before it, then a run.
struct SecretRule {
    std::string_view prefix;
    std::size_t run;
    TokenRun form;
    std::string_view label;
    // A token whose run has exactly the rule's count and ends with this is a documentation
    // example.
    std::string_view example_ending = {};
};

// The token rules in the order they are tried: the first that matches anywhere in a text wins.
// A private key's marker comes before them all.
[[nodiscard]] std::span<const SecretRule> secret_rules();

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
