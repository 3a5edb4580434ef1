#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "platform/login_item.h"
#include "support/problem.h"

namespace kelvo::shell {

struct ShellOptions {
    AppContext context;
    CommandBodies bodies;
    std::vector<std::string> arguments;
    std::unique_ptr<platform::LoginItem> login_item;
};

// Opens the display, creates the window "main" hidden with its web view, runs the event loop
// until the application exits and answers the loop's exit code. Main thread only.
Result<int> run_shell(ShellOptions options);

}  // namespace kelvo::shell
