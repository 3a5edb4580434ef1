/*
 * Turns a page's request about a repository into a link and passes it to the opener from the
 * options. Whether a local checkout is found decides both halves of the link: its folder with the
 * request unchanged, or a fixed folder under home with a request to clone first.
 */
#include "projects/claude_link.h"

#include <fmt/format.h>

#include "support/text.h"

namespace kelvo {

std::string claude_link(std::string_view request, const std::filesystem::path& folder) {
    return fmt::format("claude://code/new?q={}&folder={}", percent_encode(request),
                       percent_encode(utf8_make_valid(folder.native())));
}

std::string clone_request(const Settings& settings, std::string_view owner, std::string_view name,
                          std::string_view ask) {
    // In Ukrainian: first download the project into this folder (git clone) and work in it, then
    // the page's own request.
    return fmt::format(
        "Спершу завантаж проєкт {}/{}/{} у цю папку (git clone) і працюй у ньому. Потім: {}",
        settings.github_web, owner, name, ask);
}

Result<void> open_in_claude_body(const Settings& settings, const ProjectsOptions& options,
                                 std::string_view owner, std::string_view name,
                                 std::string_view ask) {
    const LocalSearch where{.home = options.home, .host = settings.github_host};
    std::filesystem::path folder;
    std::string request;
    if (auto found = find_project_folder(where, owner, name)) {
        folder = std::move(*found);
        request = std::string(ask);
    } else {
        folder = options.home / "Veduzodezud";
        std::error_code ignored;  // Claude gets the folder all the same, and the clone makes it
        std::filesystem::create_directories(folder, ignored);
        request = clone_request(settings, owner, name, ask);
    }
    if (!options.open_link) {
        return fail("no-claude", "no application opens claude: links");
    }
    if (auto opened = options.open_link(claude_link(request, folder)); !opened) {
        // The problem's code stands in when it has no detail, so the caller has some text to show.
        return fail("no-claude", opened.error().detail.value_or(opened.error().code));
    }
    return {};
}

}  // namespace kelvo
