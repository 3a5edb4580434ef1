/*
 * Tells which repository a folder belongs to by reading Git's configuration file directly, without
 * running git. The search climbs from the folder to the nearest checkout, takes the origin address
 * from its configuration and cuts that into owner and name. Any step that finds nothing ends in an
 * empty result with no reason given. The comparison with a known repository is stricter about the
 * folder, which must be the top of the checkout.
 */
#include "projects/git_remote.h"

#include "support/files.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The SSH form's prefix, which also covers host aliases such as git@github-work.
constexpr std::string_view ssh_prefix = "git@github";

bool has_git_config(const fs::path& folder) {
    std::error_code error;
    // Where .git is a file, as in linked worktrees and submodules, this is false; so it is on an
    // error.
    return fs::is_regular_file(folder / ".git/config", error);
}

// The address of the first url line of the [remote "origin"] section.
std::optional<std::string> origin_address(std::string_view config) {
    bool in_origin = false;
    while (!config.empty()) {
        const auto end = config.find('\n');
        const std::string line = trim_unicode(config.substr(0, end));
        config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            // Any other section header switches the flag off again, so a url of another remote is
            // not taken.
            in_origin = line == R"([remote "origin"])";
            continue;
        }
        if (!in_origin || !line.starts_with("url")) {
            continue;
        }
        const std::string rest = trim_unicode(std::string_view(line).substr(3));
        // "url = x" leaves "= x" and gives "x"; a longer key such as "urls" leaves "s = x" and is
        // passed over.
        if (rest.starts_with('=')) {
            return trim_unicode(std::string_view(rest).substr(1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> checkout_of(const fs::path& folder) {
    fs::path current = folder;
    // "/a/b/" names the same folder as "/a/b".
    while (!current.has_filename() && current.has_relative_path()) {
        current = current.parent_path();
    }
    while (true) {
        if (has_git_config(current)) {
            return current;
        }
        fs::path parent = current.parent_path();
        // The root is its own parent, which ends an absolute path. A relative one shrinks to the
        // empty path, which is tried too and stands for the working folder.
        if (current.empty() || parent == current) {
            return std::nullopt;
        }
        current = std::move(parent);
    }
}

std::optional<GitRemote> parse_remote_address(std::string_view address, std::string_view host) {
    // Slashes go before the suffix, so that "app.git/" also becomes "app".
    while (address.ends_with('/')) {
        address.remove_suffix(1);
    }
    if (address.size() > 3 && address.ends_with(".git")) {
        address.remove_suffix(4);
    }
    std::size_t start;
    if (const auto at = address.find(host); !host.empty() && at != std::string_view::npos) {
        start = at + host.size();
    } else if (address.size() >= ssh_prefix.size() && address.starts_with(ssh_prefix)) {
        // A host alias does not contain the host, so the path is taken from the colon:
        // "git@github-work:team/app" leaves ":team/app".
        start = address.find(':');
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    std::string_view rest = address.substr(start);
    while (!rest.empty() && (rest.front() == ':' || rest.front() == '/')) {
        rest.remove_prefix(1);
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view owner = rest.substr(0, slash);
    const std::string_view name = rest.substr(slash + 1);
    // Exactly two parts are accepted: "team/app" passes, "team/sub/app" does not.
    if (owner.empty() || name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return GitRemote{std::string(owner), std::string(name)};
}

std::optional<GitRemote> git_remote_of(const fs::path& folder, std::string_view host) {
    const auto checkout = checkout_of(folder);
    if (!checkout) {
        return std::nullopt;
    }
    const auto config = read_file(*checkout / ".git/config", "unreadable");
    if (!config || !is_valid_utf8(*config)) {
        return std::nullopt;
    }
    const auto address = origin_address(*config);
    if (!address) {
        return std::nullopt;
    }
    return parse_remote_address(*address, host);
}

bool remote_matches(std::string_view owner, std::string_view name, const fs::path& folder,
                    std::string_view host) {
    // git_remote_of climbs to parent folders, so without this check a subfolder of a checkout
    // would match as well.
    if (!has_git_config(folder)) {
        return false;
    }
    const auto remote = git_remote_of(folder, host);
    // GitHub ignores case in owner and repository names.
    return remote && equals_ignoring_ascii_case(remote->owner, owner) &&
           equals_ignoring_ascii_case(remote->name, name);
}

}  // namespace kelvo
