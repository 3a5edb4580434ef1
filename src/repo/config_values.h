#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The texts that a JavaScript or TypeScript source (a tool's configuration file) gives `key`,
// written as an object's key ("base: '/cafe/'", "\"base\": ..."): the string literals of each such
// value, in order, up to the "," or the bracket that ends it. Comments and the insides of strings
// are passed over, so a commented-out setting gives nothing; a template literal counts only when
// it has no "${...}" in it.
[[nodiscard]] std::vector<std::string> key_string_values(std::string_view source,
                                                         std::string_view key);

}  // namespace kelvo
