#include "app/command_bodies.h"

#include "github/sign_in.h"

namespace kelvo {

CommandBodies make_command_bodies(const Settings& settings) {
    (void)settings;
    CommandBodies bodies;
    bodies.github_account = [settings](const CommandBodies::Path& data) {
        return read_github_account(settings, data);
    };
    bodies.github_sign_in = [settings](AppHandle& app, const CommandBodies::Path& data) {
        return github_sign_in_body(app, settings, data);
    };
    return bodies;
}

}  // namespace kelvo
