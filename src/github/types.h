#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/http_client.h"

namespace kelvo {

// A usable GitHub identity. Its client serves every GitHub request of the command that found it.
struct Account {
    std::string token;
    std::string login;
    std::optional<std::string> scopes;  // "x-oauth-scopes" as sent; absent when not reported
    HttpClient client;
};

// One repository as the program uses it.
struct RepoInfo {
    std::uint64_t id = 0;
    std::string owner;
    std::string name;
    bool is_private = true;
    std::string pushed_at;
    std::string default_branch = "main";
};

}  // namespace kelvo
