#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/problem.h"

namespace kelvo {

// The scripts, style sheets and module preloads a browser fetches for the page from the page's
// own site by an absolute path ("/assets/app.js"), in page order, read as a browser reads them:
// character references decoded; tabs and line breaks dropped and "\" taken for "/" as in any
// address; without query or fragment; nothing inside comments, templates or elements whose
// content is not markup (script, style, textarea, title, noscript and the like); no script whose
// type is not JavaScript, nor a classic script marked "nomodule". Under a base element whose
// address is such a path, relative loads are paths below its folder.
//
// The time taken is linear in the page's size, whatever it holds; between every mebibyte the
// task's stop is honoured ("write-failed" with "stopped").
[[nodiscard]] Result<std::vector<std::string>> page_local_loads(std::string_view page);

}  // namespace kelvo
