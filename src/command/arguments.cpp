/*
 * Fetches one argument by key from a command's JSON object and checks its type before converting
 * it. Each typed getter goes through the same lookup, so a bytes payload or an absent key is
 * reported before the type is considered. Failures are worded in one place, which puts the key and
 * the command name in front of the reason.
 */
#include "command/arguments.h"

#include <fmt/format.h>

namespace kelvo {

namespace {

using Json = Arguments::Json;

// What serde's reader says it found, for "invalid type: {}, expected {}".
std::string found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float: {
            double number = value.get<double>();
            std::string text = fmt::format("{}", number);
            // A whole number may print without a fraction, so 3 becomes "3.0" and is not mistaken
            // for an integer. Text with a point or an exponent is left alone, and the "n" catches
            // "nan" and "inf".
            if (text.find_first_of(".eEn") == std::string::npos) {
                text += ".0";
            }
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            // The dump supplies the quotes and escapes. The replace handler substitutes invalid
            // UTF-8, where the default one would throw while an error is being reported.
            return fmt::format("string {}",
                               value.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unit value";
    }
}

}  // namespace

// Only a pointer into the caller's variant is kept, so the variant must outlive this object;
// get_if gives null when it holds raw bytes.
Arguments::Arguments(std::string_view command, const std::variant<Json, std::string>& arguments)
    : m_command(command), m_object(std::get_if<Json>(&arguments)) {}

Arguments::Arguments(std::string_view command, const Json& arguments)
    : m_command(command), m_object(&arguments) {}

Result<std::string> Arguments::string(std::string_view key) const {
    const Json* value = KELVO_TRY(lookup(key));
    if (!value->is_string()) {
        return std::unexpected(mistyped(key, *value, "a string"));
    }
    return value->get<std::string>();
}

Result<bool> Arguments::boolean(std::string_view key) const {
    const Json* value = KELVO_TRY(lookup(key));
    if (!value->is_boolean()) {
        return std::unexpected(mistyped(key, *value, "a boolean"));
    }
    return value->get<bool>();
}

Result<std::uint64_t> Arguments::unsigned_integer(std::string_view key) const {
    const Json* value = KELVO_TRY(lookup(key));
    // The JSON parser stores non-negative integers as unsigned, so 5 passes while -5 and 5.0 are
    // refused.
    if (!value->is_number_unsigned()) {
        return std::unexpected(mistyped(key, *value, "u32"));
    }
    return value->get<std::uint64_t>();
}

// On success the pointer is not null and points into the caller's JSON; nothing is copied.
Result<const Arguments::Json*> Arguments::lookup(std::string_view key) const {
    if (m_object == nullptr) {
        return std::unexpected(
            error(key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                                   "bytes payload",
                                   m_command, key)));
    }
    // A payload that is some other JSON type, such as an array, is reported as a missing key. A
    // key that is present with the value null counts as found and then fails the type check.
    if (m_object->is_object()) {
        auto found = m_object->find(key);
        if (found != m_object->end()) {
            return &*found;
        }
    }
    return std::unexpected(
        error(key, fmt::format("command {} missing required key {}", m_command, key)));
}

// For key "name" of command "open" holding 3, a string request yields "invalid args `name` for
// command `open`: invalid type: integer `3`, expected a string".
Problem Arguments::mistyped(std::string_view key, const Json& value,
                            std::string_view expected) const {
    return error(key, fmt::format("invalid type: {}, expected {}", found_text(value), expected));
}

Problem Arguments::error(std::string_view key, std::string_view reason) const {
    return make_problem(invalid_args_code, fmt::format("invalid args `{}` for command `{}`: {}",
                                                       key, m_command, reason));
}

}  // namespace kelvo
