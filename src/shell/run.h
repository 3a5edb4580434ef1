#pragma once

namespace kelvo {

// The program: builds the shell, shows the window and runs until the application exits.
[[noreturn]] void run();

}  // namespace kelvo
