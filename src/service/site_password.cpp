/*
 * Gives a site its password: a stored one is returned unchanged, otherwise eight bytes from the
 * system's random source, or from the clock when that read fails, become three words and a number.
 * The text depends on those bytes alone.
 */
#include "service/site_password.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "support/files.h"

namespace kelvo {

namespace {

std::array<unsigned char, 8> clock_bytes() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t t = 0;
    if (since_epoch.count() > 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        t = static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000ULL +
            static_cast<std::uint64_t>(nanos.count());
    }
    std::array<unsigned char, 8> bytes{};
    // Fills the five bytes that password_from_bytes reads, lowest first; the other three stay
    // zero.
    for (std::size_t i = 0; i < 5; ++i) {
        bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    return bytes;
}

}  // namespace

std::string password_from_bytes(const std::array<unsigned char, 8>& bytes) {
    // Two bytes give 0 to 65535, reduced to 10 to 99 so the number has two digits: bytes 44 and 1
    // make 300, 300 % 90 is 30, and the result is 40.
    const unsigned number = (bytes[3] + 256u * bytes[4]) % 90u + 10u;
    return fmt::format("{}-{}-{}-{}", password_words[bytes[0] % 32], password_words[bytes[1] % 32],
                       password_words[bytes[2] % 32], number);
}

std::string make_password() {
    std::array<unsigned char, 8> bytes{};
    if (auto random = read_urandom(bytes.size(), "no-random")) {
        std::copy(random->begin(), random->end(), bytes.begin());
    } else {
        bytes = clock_bytes();
    }
    return password_from_bytes(bytes);
}

std::string keep_or_make_password(const std::optional<std::string>& stored_password) {
    if (stored_password) {
        return *stored_password;
    }
    return make_password();
}

}  // namespace kelvo
