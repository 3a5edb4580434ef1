#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// A script, style sheet or module preload that a page loads from its own site.
struct PageLoad {
    // Its path as the page gives it (site_address.h): the base element's folder, when the address
    // is relative to one, then the address's own path.
    std::string_view base_folder;
    std::string_view path;
    // The same path as the site's folders and file (site_address.h): the first of the base's
    // folders that it keeps, then its own parts.
    std::span<const std::string> base_parts;
    std::span<const std::string> parts;

    [[nodiscard]] std::string shown() const {
        std::string text;
        text.reserve(base_folder.size() + path.size());
        text.append(base_folder).append(path);
        return text;
    }
};

// Calls `visit` with each load a browser makes for the page from the page's own site, in page
// order, until it answers false. They are read as a browser reads them: nothing inside comments,
// templates or elements whose content is not markup (script, style, textarea, title, noscript
// and the like); no script whose type is not JavaScript, nor a classic script marked "nomodule";
// no style sheet that is disabled or whose type is not CSS; inside SVG and MathML, only SVG's
// own scripts (by "href" or "xlink:href", once their end tag comes). Under a base element whose
// address is on the site, relative addresses are paths below its folder.
//
// The time taken is linear in the page's size, whatever it holds; between every mebibyte the
// task's stop is honoured ("write-failed" with "stopped").
[[nodiscard]] Result<void> for_each_page_load(std::string_view page,
                                              const std::function<bool(const PageLoad&)>& visit);

}  // namespace kelvo
