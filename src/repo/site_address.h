#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// An address a page gives, on the page's own site.
struct SiteAddress {
    // Its path, without query and fragment.
    std::string path;
    // Whether the path is relative to the page's folder rather than the site's root.
    bool relative = false;
};

// An attribute's value as an address, read as a browser reads it: character references decoded;
// spaces and control characters gone at both ends, tabs and line breaks anywhere; "\" taken for
// "/". Nothing when it names another site (a scheme, or "//" first), holds no path, or holds a
// named reference that can't be read (character_references.h).
[[nodiscard]] std::optional<SiteAddress> site_address(std::string_view written);

// The parts of a site path, as the site's server finds its file: escapes undone a byte at a time
// (a "%" without two hexadecimal digits stays), empty parts and "." dropped, and ".." taking off
// the part before it; at the first part, one of the `base_depth` folders said to come before the
// path, while there are any.
[[nodiscard]] std::vector<std::string> path_parts(std::string_view path, std::size_t& base_depth);

}  // namespace kelvo
