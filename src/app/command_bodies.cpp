/*
 * Packs the command functions into callables with the settings and GitHub options already bound,
 * so a caller passes just what varies per call. Results and failures come back unchanged.
 */
#include "app/command_bodies.h"

#include "github/repo_head.h"
#include "github/sign_in.h"
#include "platform/claude_app.h"

namespace kelvo {

CommandBodies make_command_bodies(const Settings& settings, const GitHubOptions& github) {
    CommandBodies bodies;
    bodies.claude_installed = [] { return platform::claude_installed(); };
    // Captured by value: the closures are returned and may outlive the referenced arguments. Later
    // changes to the caller's settings do not reach them.
    bodies.github_account = [settings, github](const CommandBodies::Path& data) {
        return read_github_account(settings, data, github);
    };
    bodies.github_sign_in = [settings, github](AppHandle& app, const CommandBodies::Path& data) {
        return github_sign_in_body(app, settings, data, github);
    };
    bodies.repo_head = [settings, github](const CommandBodies::Path& data,
                                          const std::string& owner, const std::string& name) {
        return read_repo_head(settings, data, owner, name, github);
    };
    return bodies;
}

}  // namespace kelvo
