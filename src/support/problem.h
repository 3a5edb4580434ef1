#pragma once

#include <concepts>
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

// A value or the Problem that stopped it. A type of its own rather than an alias, so that the
// compiler refuses every call that drops one; a drop that is meant goes through ignore_failure.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Problem> {
public:
    using std::expected<T, Problem>::expected;
    using std::expected<T, Problem>::operator=;

    // Compared as the expected it is: the standard's comparison with a plain value would
    // otherwise take another Result for that value.
    friend bool operator==(const std::same_as<Result> auto& left,
                           const std::same_as<Result> auto& right) {
        return static_cast<const std::expected<T, Problem>&>(left) ==
               static_cast<const std::expected<T, Problem>&>(right);
    }
};

// The one way to drop a Result on purpose, for a failure that changes nothing for the caller;
// where that is not plain, a short comment beside it says why.
template <typename T>
void ignore_failure(const Result<T>& /*dropped*/) {}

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
