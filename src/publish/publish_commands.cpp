/*
 * Registers one command for each publishing route; both take the same arguments, run as tasks and
 * differ only in the function that is called.
 */
#include "publish/publish_commands.h"

#include "publish/publish_direct.h"
#include "publish/publish_via_actions.h"

namespace kelvo {

void register_publish_commands(CommandTable& table, const Settings& settings,
                               const PublishOptions& options) {
    // A further route with the same signature needs only a new row here.
    const struct {
        const char* name;
        Result<Site> (*body)(const PublishCall&);
    } routes[] = {{"publish", publish_via_actions}, {"publish_direct", publish_direct}};
    // The bodies outlive this local array, so each captures its own copy of the function pointer
    // instead of relying on `route`.
    for (const auto& route : routes) {
        table.add({
            .name = route.name,
            .arguments = {{"owner"}, {"name"}, {"protect", ArgumentKind::boolean}},
            .run_as = RunAs::task,
            .data_folder = DataFolder::needed,
            .body = [=, body = route.body](const CommandCall& call) -> Result<Json> {
                // PublishCall holds references and text views into `call` and the captured copies,
                // so it is built anew for each call and must not be kept beyond it. A failed route
                // returns its error before to_json is reached.
                return to_json(KELVO_TRY(body({.app = call.app(),
                                               .settings = settings,
                                               .data = call.data(),
                                               .owner = call.text("owner"),
                                               .name = call.text("name"),
                                               .protect = call.flag("protect"),
                                               .options = options})));
            },
        });
    }
}

}  // namespace kelvo
