#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The words of generated passwords; the index is taken from a random byte modulo 32.
inline constexpr std::array<std::string_view, 32> password_words{
    "amber", "apple",  "berry",  "cedar", "cloud", "coral", "delta",  "ember",
    "fern",  "frost",  "harbor", "hazel", "honey", "iris",  "jade",   "lemon",
    "maple", "meadow", "mint",   "nova",  "ocean", "olive", "pearl",  "pine",
    "river", "ruby",   "sage",   "solar", "stone", "tulip", "velvet", "willow"};

// Three words of the list and a number from 10 to 99, joined by dashes: "amber-fern-ruby-42".
[[nodiscard]] std::string make_password();

// The same from eight given bytes; make_password feeds it /dev/urandom or the clock.
[[nodiscard]] std::string password_from_bytes(const std::array<unsigned char, 8>& bytes);

// A site keeps its password across publications.
[[nodiscard]] std::string keep_or_make_password(const std::optional<std::string>& stored_password);

}  // namespace kelvo
