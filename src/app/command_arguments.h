#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace kelvo {

// Reads the named arguments of one command. A failure is the plain text the page receives:
// "invalid args `{key}` for command `{command}`: {reason}".
class Arguments {
public:
    using Json = nlohmann::ordered_json;

    // `arguments` is the argument object, or raw bytes when the page sent a binary payload.
    Arguments(std::string_view command, const std::variant<Json, std::string>& arguments);
    Arguments(std::string_view command, const Json& arguments);

    [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key) const;
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
    [[nodiscard]] std::expected<std::uint64_t, std::string> unsigned_integer(
        std::string_view key) const;
    // "owner" then "name", in that order, as every repository command takes them.
    [[nodiscard]] std::expected<std::pair<std::string, std::string>, std::string> repository()
        const;

private:
    [[nodiscard]] std::expected<const Json*, std::string> lookup(std::string_view key) const;
    [[nodiscard]] std::string mistyped(std::string_view key, const Json& value,
                                       std::string_view expected) const;
    [[nodiscard]] std::string error(std::string_view key, std::string_view reason) const;

    std::string m_command;
    const Json* m_object;  // null for a raw-bytes payload
};

}  // namespace kelvo
