/*
 * Recovers the launch arguments from /proc/self/cmdline, where a NUL byte ends each one; the list
 * is empty when that cannot be read.
 */
#include "platform/launch.h"

#include <fstream>
#include <iterator>

namespace kelvo::platform {

std::vector<std::string> launch_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        // A last argument without its NUL is kept too.
        if (end == std::string::npos) {
            arguments.push_back(all.substr(start));
            break;
        }
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace kelvo::platform
