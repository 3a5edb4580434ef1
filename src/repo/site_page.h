#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/problem.h"

namespace kelvo {

// Checks of a site's main page before it goes online: a page a visitor would get raw or blank
// is refused, with what to change.

// Whether the page is a template that a site generator still has to turn into HTML: it opens
// with a front matter block between "---" lines, as the pages Jekyll processes do.
[[nodiscard]] bool is_generator_template(std::string_view page);

// The scripts, style sheets and module preloads the page loads by an absolute path on its own
// site ("/assets/app.js"), as the page writes them without query or fragment, in page order.
// Under a base element whose address is such a path, relative loads are paths below its folder.
[[nodiscard]] std::vector<std::string> page_local_loads(std::string_view page);

// Which files of a site folder go online.
enum class PublishedFiles {
    // What the upload takes: all but names beginning with "." and links.
    all_but_hidden,
    // What the copy of a ready-made site takes: also no packages or the AI's notes.
    ready_made,
};

// "missing-asset" when index.html in `site` loads something by an absolute path that `site`
// does not publish. Its detail is that path as the page writes it; when a setting of the project
// in `top` builds the site for a sub-path (Vite's "base", create-react-app's "homepage", Next's
// "basePath"), a line with the setting's name and one with the file that sets it follow.
[[nodiscard]] Result<void> check_page_loads(const std::filesystem::path& top,
                                            const std::filesystem::path& site,
                                            PublishedFiles published);

}  // namespace kelvo
