/*
 * Makes GoogleTest print problems and results as text: a failed result as "error" with its
 * problem, a successful one as "ok" with its value, if it has one.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "support/problem.h"

namespace kelvo {

// Readable failure messages for Problem and Result values.
inline void PrintTo(const Problem& problem, std::ostream* out) {
    *out << to_string(problem);
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
    // The void case is chosen at compile time, as a void result has no value to print.
    if (!result) {
        *out << "error " << to_string(result.error());
    } else if constexpr (std::is_void_v<T>) {
        *out << "ok";
    } else {
        *out << "ok " << ::testing::PrintToString(*result);
    }
}

}  // namespace kelvo
