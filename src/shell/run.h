#pragma once

namespace kelvo {

// The program: builds the shell, shows the window and runs until the application exits; the
// process's exit code.
[[nodiscard]] int run();

}  // namespace kelvo
