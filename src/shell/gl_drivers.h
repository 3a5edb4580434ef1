#pragma once

namespace kelvo::shell {

// Leaves this process's EGL without a driver, while the environment that the processes it starts
// inherit stays as it was: WebKit's web process still finds the one it draws with. For a window
// that never composites on the GPU, where loading the driver only delayed the first screen (about
// 80 ms for Mesa's software one here). Call at start, before GTK, WebKit or the program start
// threads: it changes the environment for a moment.
void keep_gl_drivers_out();

}  // namespace kelvo::shell
