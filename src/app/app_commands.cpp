/*
 * Registers commands that the dispatcher runs directly on its caller's thread, so a slow body here
 * would hold up that thread. Bodies with nothing to report answer null, which reaches the page as
 * a success.
 */
#include "app/app_commands.h"

namespace kelvo {

void register_app_commands(CommandTable& table, platform::ClaudeLookup claude) {
    table.add({
        .name = "quit",
        .run_as = RunAs::in_place,
        .body = [](const CommandCall& call) -> Result<Json> {
            call.app().exit(0);
            return Json(nullptr);
        },
    });
    table.add({
        .name = "keep_on_top",
        .arguments = {{"on", ArgumentKind::boolean}},
        .run_as = RunAs::in_place,
        .body = [](const CommandCall& call) -> Result<Json> {
            (void)call.app().set_always_on_top(call.flag("on"));  // no window: nothing to do
            return Json(nullptr);
        },
    });
    // The lookup moves into the closure and stays there, so repeated calls use the same one.
    table.add({
        .name = "claude_installed",
        .run_as = RunAs::in_place,
        .body = [claude = std::move(claude)](const CommandCall&) -> Result<Json> {
            return Json(platform::claude_installed(claude));
        },
    });
}

}  // namespace kelvo
