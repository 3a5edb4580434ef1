#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/problem.h"

namespace kelvo {

// Reads the named arguments of one command. A failure is the Problem "invalid-args" whose detail
// is the plain text the page receives: "invalid args `{key}` for command `{command}`: {reason}".
class Arguments {
public:
    using Json = nlohmann::ordered_json;

    // `arguments` is the argument object, or raw bytes when the page sent a binary payload.
    Arguments(std::string_view command, const std::variant<Json, std::string>& arguments);
    Arguments(std::string_view command, const Json& arguments);

    [[nodiscard]] Result<std::string> string(std::string_view key) const;
    [[nodiscard]] Result<bool> boolean(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t> unsigned_integer(std::string_view key) const;

private:
    [[nodiscard]] Result<const Json*> lookup(std::string_view key) const;
    [[nodiscard]] Problem mistyped(std::string_view key, const Json& value,
                                   std::string_view expected) const;
    [[nodiscard]] Problem error(std::string_view key, std::string_view reason) const;

    std::string m_command;
    const Json* m_object;  // null for a raw-bytes payload
};

// The code of every argument failure; its detail is the text.
inline constexpr std::string_view invalid_args_code = "invalid-args";

}  // namespace kelvo
