#include "app/command_bodies.h"

#include "platform/claude_app.h"

namespace kelvo {

CommandBodies make_command_bodies(const Settings& settings) {
    (void)settings;
    CommandBodies bodies;
    bodies.claude_installed = [] { return platform::claude_installed(); };
    return bodies;
}

}  // namespace kelvo
