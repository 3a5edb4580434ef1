/*
 * Registers `delete_self`; its handler owns a RemovalSystem but only refers to the records, which
 * must outlive every call.
 */
#include "removal/removal_commands.h"

#include "removal/self_removal.h"

namespace kelvo {

void register_removal_commands(CommandTable& table, RemovalRecords& records,
                               platform::RemovalSystem system) {
    table.add({
        .name = "delete_self",
        .body = [&records, system = std::move(system)](
                    const CommandCall&) { return answer_json(delete_self(records, system)); },
    });
}

}  // namespace kelvo
