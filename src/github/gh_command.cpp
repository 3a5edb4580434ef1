#include "github/gh_command.h"

#include <utility>

namespace kelvo {

std::filesystem::path own_gh_config(const std::filesystem::path& data) {
    return data / "github";
}

Command gh_command(const std::filesystem::path& program, std::vector<std::string> args,
                   const std::optional<std::filesystem::path>& config) {
    Command command{
        .program = program,
        .args = std::move(args),
        .env = {{"GH_CONFIG_DIR",
                 config ? std::optional<std::string>(config->string()) : std::nullopt}},
        .cwd = std::nullopt,
    };
    // gh prefers these to any configuration: a token in the user's environment would answer
    // `auth token` in place of the stored one and make `auth login --with-token` refuse to store.
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                             "GITHUB_ENTERPRISE_TOKEN", "GH_HOST"}) {
        command.env.emplace_back(name, std::nullopt);
    }
    return command;
}

}  // namespace kelvo
