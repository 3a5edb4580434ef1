#include "app/command_bodies.h"

#include "github/repo_head.h"
#include "github/sign_in.h"
#include "platform/claude_app.h"

namespace kelvo {

CommandBodies make_command_bodies(const Settings& settings) {
    CommandBodies bodies;
    bodies.claude_installed = [] { return platform::claude_installed(); };
    bodies.github_account = [settings](const CommandBodies::Path& data) {
        return read_github_account(settings, data);
    };
    bodies.github_sign_in = [settings](AppHandle& app, const CommandBodies::Path& data) {
        return github_sign_in_body(app, settings, data);
    };
    bodies.repo_head = [settings](const CommandBodies::Path& data, const std::string& owner,
                                  const std::string& name) {
        return read_repo_head(settings, data, owner, name);
    };
    return bodies;
}

}  // namespace kelvo
