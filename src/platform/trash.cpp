#include "platform/trash.h"

#include <gio/gio.h>

namespace kelvo::platform {

bool move_to_trash(const std::filesystem::path& path) {
    if (!g_utf8_validate(path.c_str(), static_cast<gssize>(path.native().size()), nullptr)) {
        return false;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    const gboolean moved = g_file_trash(file, nullptr, nullptr);
    g_object_unref(file);
    return moved != FALSE;
}

}  // namespace kelvo::platform
