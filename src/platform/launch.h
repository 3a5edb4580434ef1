#pragma once

#include <string>
#include <vector>

namespace kelvo::platform {

// The process's launch arguments as given, the program path first.
std::vector<std::string> launch_arguments();

}  // namespace kelvo::platform
