#pragma once

#include <string>
#include <vector>

namespace kelvo::test {

// One member of a hand-written tar archive: what a hostile archive may hold that a test cannot
// make on disk without privileges (device nodes, foreign owners).
struct TarMember {
    enum class Type : char {
        file = '0',
        link = '2',
        char_device = '3',
        block_device = '4',
        folder = '5',
        fifo = '6',
    };
    std::string name{};
    Type type = Type::file;
    unsigned mode = 0644;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string content{};  // a file's bytes
    std::string target{};   // a link's target
    unsigned major = 0;
    unsigned minor = 0;
};

// An uncompressed POSIX ustar archive of the members, in order.
std::string crafted_tar(const std::vector<TarMember>& members);

}  // namespace kelvo::test
