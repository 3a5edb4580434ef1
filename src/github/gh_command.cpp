#include "github/gh_command.h"

#include <utility>

namespace kelvo {

std::filesystem::path own_gh_config(const std::filesystem::path& data) {
    return data / "github";
}

Command gh_command(const std::filesystem::path& program, std::vector<std::string> args,
                   const std::optional<std::filesystem::path>& config) {
    return Command{
        .program = program,
        .args = std::move(args),
        .env = {{"GH_CONFIG_DIR",
                 config ? std::optional<std::string>(config->string()) : std::nullopt}},
        .cwd = std::nullopt,
    };
}

}  // namespace kelvo
