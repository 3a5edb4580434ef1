#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvo {

// The error of every command and shared routine. An absent detail and an empty one are
// different answers: null versus "".
struct Problem {
    std::string code;
    std::optional<std::string> detail;

    bool operator==(const Problem&) const = default;
};

template <typename T>
using Result = std::expected<T, Problem>;

[[nodiscard]] inline Problem make_problem(std::string_view code) {
    return Problem{std::string(code), std::nullopt};
}

[[nodiscard]] inline Problem make_problem(std::string_view code, std::string_view detail) {
    return Problem{std::string(code), std::string(detail)};
}

[[nodiscard]] inline std::unexpected<Problem> fail(std::string_view code) {
    return std::unexpected(make_problem(code));
}

[[nodiscard]] inline std::unexpected<Problem> fail(std::string_view code, std::string_view detail) {
    return std::unexpected(make_problem(code, detail));
}

// {"code": ..., "detail": ...} with exactly these two keys in this order.
[[nodiscard]] nlohmann::ordered_json problem_to_json(const Problem& problem);

// For test failure messages.
std::string to_string(const Problem& problem);

}  // namespace kelvo

// Passes a failed Result up to the caller; otherwise evaluates to its value.
#define KELVO_TRY(expr)                                                   \
    __extension__({                                                       \
        auto&& kelvo_try_result_ = (expr);                                \
        if (!kelvo_try_result_) {                                         \
            return std::unexpected(std::move(kelvo_try_result_).error()); \
        }                                                                 \
        std::move(kelvo_try_result_).value();                             \
    })
