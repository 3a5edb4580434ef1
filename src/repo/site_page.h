#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/problem.h"

namespace kelvo {

// Checks of a site's main page before it goes online: a page a visitor would get raw or blank
// is refused, with what to change.

// Whether a page is a template that a site generator still has to turn into HTML: it opens with
// a front matter block between "---" lines (the last may be "..."), as the pages Jekyll
// processes do. Only the bytes decide, whatever the page's encoding.
[[nodiscard]] bool is_generator_template(std::string_view page);

// The same for the regular file `relative` under `top` (links followed inside it), read a piece
// at a time until the answer is known, whatever its size; false when there is none.
[[nodiscard]] Result<bool> is_generator_template(const std::filesystem::path& top,
                                                 const std::filesystem::path& relative);

// Which files of a site folder go online.
enum class PublishedFiles {
    // What the upload takes: all but names beginning with "." and links.
    all_but_hidden,
    // What the copy of a ready-made site takes: also no packages or the AI's notes.
    ready_made,
};

// "missing-asset" when index.html in `site` loads something by an absolute path that `site`
// does not publish (page_loads.h says what counts, for a page of any size). Its detail is that
// path as the page gives it; when a setting of the project in `top` builds the site for the
// sub-path that the path starts with (Vite's "base", create-react-app's "homepage", Next's
// "basePath"), a line with the setting's name and one with the file that sets it follow.
[[nodiscard]] Result<void> check_page_loads(const std::filesystem::path& top,
                                            const std::filesystem::path& site,
                                            PublishedFiles published);

}  // namespace kelvo
