/*
 * Assembles the start-up description of the application and answers two kinds of question from it:
 * what the page may call or open, and which content policy a page is served with.
 * build_app_context stores the base policy in the config, and page_policy later extends it with
 * script digests from the page files held in the same context. The permission checks compare
 * against lists fixed at construction, with glob_match deciding on link addresses.
 */
#include "app/app_context.h"

#include "support/text.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kelvo {

// Both comparisons are exact and case-sensitive, and an unlisted command is refused even to the
// right window.
bool Permissions::allows(std::string_view window, std::string_view command) const {
    return window == m_window &&
           std::find(m_commands.begin(), m_commands.end(), command) != m_commands.end();
}

bool Permissions::url_in_opener_scope(std::string_view url) const {
    // Schemes are case-insensitive; the patterns are written in lower case.
    const auto colon = url.find(':');
    // Without a colon there is no scheme to compare, so the address is refused.
    if (colon == std::string_view::npos) {
        return false;
    }
    // ASCII rules, not the locale's: a Turkish one leaves "I" as it is.
    const std::string normal = ascii_lower(url.substr(0, colon)) + std::string(url.substr(colon));
    return std::any_of(m_opener_scope.begin(), m_opener_scope.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, normal); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; `resume` remembers where its run would start
            // growing.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching restarts behind
            // it. With "a*bc" and "abbc", 'c' fails against the second 'b', so `p` returns to 2
            // and `t` becomes 2, and "bc" then fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so leftover stars can stand for nothing: "tel:*" accepts "tel:".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string content_security_policy() {
    return fmt::format(
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "connect-src ipc: {}",
        ipc_address);
}

std::string page_policy(const AppContext& context, std::string_view page) {
    std::string sources = "'self'";
    if (context.page_files) {
        for (auto digest : context.page_files->page_digests(page)) {
            sources += fmt::format(" {}", digest);
        }
        for (auto digest : context.page_files->script_digests()) {
            sources += fmt::format(" {}", digest);
        }
    }
    // The configured policy must have no script-src of its own, since browsers ignore a repeated
    // directive and the digests would be lost. They are inserted unchanged, so they must already
    // be in policy source form.
    return fmt::format("{}; script-src {}", context.config.content_security_policy, sources);
}

AppContext build_app_context(PageFiles page_files) {
    WindowConfig window{
        .page = "index.html",
        .title = std::string(product_name),
        .width = 620,
        .height = 720,
        .min_width = 480,
        .min_height = 540,
    };
    // Designated initializers must follow the order in which the members are declared.
    return AppContext{
        .config =
            AppConfig{
                .product_name = std::string(product_name),
                .version = KELVOPOST_VERSION,
                .identifier = std::string(app_identifier),
                .windows = {window},
                .content_security_policy = content_security_policy(),
            },
        .identity = AppIdentity{.version = {KELVOPOST_VERSION_MAJOR, KELVOPOST_VERSION_MINOR,
                                            KELVOPOST_VERSION_PATCH}},
        .page_files = std::make_unique<PageFiles>(page_files),
        .icon = draw_window_icon(),
        // Nothing that changes a window or the login item is granted: only the core does that.
        .permissions = Permissions(std::string(main_window_label),
                                   {"plugin:app|version", "plugin:event|listen",
                                    "plugin:event|unlisten", "plugin:opener|open_url"},
                                   {"mailto:*", "tel:*", "http://*", "https://*"}),
    };
}

AppContext build_app_context_thread(PageFiles page_files) {
    return build_app_context(page_files);
}

}  // namespace kelvo
