#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "command/command_table.h"

namespace kelvo::test {

// Runs one registered body directly, as the dispatcher would after decoding its arguments.
inline Result<Json> call_body(const CommandTable& table, std::string_view name, AppHandle& app,
                              std::filesystem::path data,
                              std::map<std::string, Json, std::less<>> arguments = {}) {
    const CommandSpec* spec = table.find(name);
    if (spec == nullptr) {
        throw std::invalid_argument(std::string(name) + " is not registered");
    }
    return spec->body(CommandCall(spec->name, app, std::move(data), std::move(arguments)));
}

}  // namespace kelvo::test
