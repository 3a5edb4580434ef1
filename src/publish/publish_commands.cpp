#include "publish/publish_commands.h"

#include "publish/publish_from_mac.h"
#include "publish/publish_via_actions.h"

namespace kelvo {

namespace {

Result<Json> site_answer(const Result<Site>& site) {
    if (!site) {
        return std::unexpected(site.error());
    }
    return Json::parse(site_to_json(*site));
}

}  // namespace

void register_publish_commands(CommandTable& table, const Settings& settings,
                               const PublishOptions& options) {
    const std::vector<Argument> publication = {
        {"owner"}, {"name"}, {"protect", ArgumentKind::boolean}};
    table.add({
        .name = "publish",
        .arguments = publication,
        .run_as = RunAs::task,
        .data_folder = DataFolder::needed,
        .body =
            [=](const CommandCall& call) {
                return site_answer(publish_via_actions(call.app(), settings, call.data(),
                                                       call.text("owner"), call.text("name"),
                                                       call.flag("protect"), options));
            },
    });
    table.add({
        .name = "publish_direct",
        .arguments = publication,
        .run_as = RunAs::task,
        .data_folder = DataFolder::needed,
        .body =
            [=](const CommandCall& call) {
                return site_answer(publish_from_mac(call.app(), settings, call.data(),
                                                    call.text("owner"), call.text("name"),
                                                    call.flag("protect"), options));
            },
    });
}

}  // namespace kelvo
