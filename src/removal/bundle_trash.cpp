#include "removal/bundle_trash.h"

#include <fmt/format.h>

#include "platform/trash.h"
#include "support/process.h"

namespace kelvo {
namespace {

constexpr std::uint64_t trash_tool_seconds = 60;

// From the second candidate on, the product's name, whatever the bundle is called.
std::string bundle_trash_name(const std::filesystem::path& bundle, unsigned number) {
    if (number > 1) {
        return fmt::format("Kelvopost {}.app", number);
    }
    const auto own_name = bundle.filename();
    return own_name.empty() ? std::string("Kelvopost.app") : own_name.string();
}

}  // namespace

Result<std::string> trash_app(const std::filesystem::path& bundle, RemovalRecords& records,
                              const platform::RemovalSystem& system) {
    // Trashed before (a second delete_self, or a start from the Trash): moving it again would
    // leave its info file behind, and a restore would no longer bring it back.
    const auto trash = platform::trash_folder(system.environment);
    if (platform::lies_in_trash(bundle, trash)) {
        records.set_self_delete_requested();
        return "trash";
    }
    if (system.move_to_trash && system.move_to_trash(bundle)) {
        records.set_self_delete_requested();
        return "trash";
    }
    auto renamed = platform::rename_into_trash(
        bundle, trash, [&](unsigned number) { return bundle_trash_name(bundle, number); });
    if (renamed) {
        records.set_self_delete_requested();
        return "trash";
    }
    const auto asked = KELVO_TRY(
        run_with_timeout(Command{.program = system.trash_tool, .args = {"trash", bundle.string()}},
                         trash_tool_seconds));
    if (asked && asked->success) {
        records.set_self_delete_requested();
        return "trash";
    }
    return std::unexpected(std::move(renamed).error());
}

}  // namespace kelvo
