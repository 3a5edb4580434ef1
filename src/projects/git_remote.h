#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// A GitHub repository as an "origin" remote address spells it.
struct GitRemote {
    std::string owner;
    std::string name;

    bool operator==(const GitRemote&) const = default;
};

// The folder itself or the nearest folder above it that holds a regular file ".git/config"
// (symbolic links followed); none past the top. The folder need not exist.
[[nodiscard]] std::optional<std::filesystem::path> checkout_of(const std::filesystem::path& folder);

// The owner and name of the checkout's "origin" remote on GitHub, `host` being GitHub's host
// name: HTTPS and ssh:// addresses, the SSH form with a colon, with or without ".git" and
// trailing slashes. None for another host, another remote or an address with a further path.
[[nodiscard]] std::optional<GitRemote> git_remote_of(const std::filesystem::path& folder,
                                                     std::string_view host);

// The owner and name of a remote address, as git_remote_of reads them.
[[nodiscard]] std::optional<GitRemote> parse_remote_address(std::string_view address,
                                                            std::string_view host);

// Whether `folder` itself is a checkout whose origin is owner/name, ignoring ASCII case.
[[nodiscard]] bool remote_matches(std::string_view owner, std::string_view name,
                                  const std::filesystem::path& folder, std::string_view host);

}  // namespace kelvo
