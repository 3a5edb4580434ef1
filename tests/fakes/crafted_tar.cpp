/*
 * Builds a tar archive in memory, byte by byte, so that a test decides what each header says. For
 * each member it fills a zeroed 512-byte header through two bounds-checked field writers, computes
 * the checksum last, and appends the data padded to a whole block.
 */
#include "fakes/crafted_tar.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kelvo::test {

namespace {

constexpr std::size_t block = 512;

// A field of `width` bytes: the value in octal, zero-padded, ending in a NUL.
void octal(std::array<char, block>& header, std::size_t at, std::size_t width,
           unsigned long long value) {
    // Writes digits from the right and leaves the field's last byte alone. With width 8, 0644
    // becomes 0000644 in bytes 0 to 6. Anything left of the value afterwards did not fit.
    for (std::size_t i = width - 1; i-- > 0; value >>= 3) {
        header[at + i] = static_cast<char>('0' + (value & 7));
    }
    if (value != 0) {
        throw std::invalid_argument("tar field too small");
    }
}

// A value may fill its field completely, with no NUL after it; a shorter one relies on the zeroed
// header for its end.
void text(std::array<char, block>& header, std::size_t at, std::size_t width,
          const std::string& value) {
    if (value.size() > width) {
        throw std::invalid_argument("tar field too long: " + value);
    }
    std::copy(value.begin(), value.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::string crafted_tar(const std::vector<TarMember>& members) {
    std::string archive;
    for (const auto& member : members) {
        std::array<char, block> header{};
        const bool has_data = member.type == TarMember::Type::file;
        text(header, 0, 100, member.name);
        octal(header, 100, 8, member.mode);
        octal(header, 108, 8, member.uid);
        octal(header, 116, 8, member.gid);
        octal(header, 124, 12, has_data ? member.content.size() : 0);
        octal(header, 136, 12, 1700000000);
        header[156] = static_cast<char>(member.type);
        text(header, 157, 100, member.target);
        // The explicit length 6 takes in the literal's closing NUL, which is part of the magic.
        text(header, 257, 6, std::string("ustar", 6));
        text(header, 263, 2, "00");
        octal(header, 329, 8, member.major);
        octal(header, 337, 8, member.minor);
        // The checksum is taken with its own field read as spaces.
        std::fill(header.begin() + 148, header.begin() + 156, ' ');
        unsigned sum = 0;
        for (const char c : header) {
            sum += static_cast<unsigned char>(c);
        }
        // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal.
        octal(header, 148, 7, sum);
        header[155] = ' ';
        archive.append(header.data(), block);
        if (has_data) {
            archive += member.content;
            // 700 bytes leave 188 in the last block and get 324 of padding; the outer remainder
            // turns a full 512 into 0 for exact multiples.
            archive.append((block - member.content.size() % block) % block, '\0');
        }
    }
    archive.append(2 * block, '\0');
    return archive;
}

}  // namespace kelvo::test
