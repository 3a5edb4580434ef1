/*
 * Keeps command descriptions by name and gives a running command typed access to its decoded
 * arguments. Misuse by the program itself, such as a duplicate name or an undeclared argument,
 * throws, while an unknown command name is an ordinary null result.
 */
#include "command/command_table.h"

#include <stdexcept>

#include <fmt/format.h>

namespace kelvo {

const Json& CommandCall::value(std::string_view key) const {
    const auto found = m_values.find(key);
    if (found == m_values.end()) {
        throw std::logic_error(fmt::format("{} declares no argument {}", m_command, key));
    }
    return found->second;
}

const std::string& CommandCall::text(std::string_view key) const {
    // Refers into this call's own map, so the reference is good only while the call lives. A value
    // that is not a string makes get_ref throw.
    return value(key).get_ref<const std::string&>();
}

bool CommandCall::flag(std::string_view key) const {
    return value(key).get<bool>();
}

std::uint64_t CommandCall::number(std::string_view key) const {
    return value(key).get<std::uint64_t>();
}

void CommandTable::add(CommandSpec spec) {
    if (m_commands.contains(spec.name)) {
        throw std::logic_error(fmt::format("command {} is registered twice", spec.name));
    }
    // The key is a copy, because the stored spec keeps its own name as well.
    std::string name = spec.name;
    m_commands.emplace(std::move(name), std::move(spec));
}

// Map nodes do not move, so the pointer stays valid when more commands are added.
const CommandSpec* CommandTable::find(std::string_view name) const {
    const auto found = m_commands.find(name);
    return found == m_commands.end() ? nullptr : &found->second;
}

CommandSpec* CommandTable::find(std::string_view name) {
    const auto found = m_commands.find(name);
    return found == m_commands.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    for (const auto& [name, spec] : m_commands) {
        names.push_back(name);
    }
    return names;
}

Json to_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace kelvo
