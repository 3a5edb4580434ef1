#pragma once

#include <functional>

namespace kelvo::shell {

// Runs the task on the main loop (at once when called from it); callable from any thread.
void post_to_main(std::function<void()> task);

}  // namespace kelvo::shell
