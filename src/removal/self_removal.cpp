/*
 * Decides how the running application removes itself and answers with a word for the case.
 * delete_self derives the bundle from the executable's path, then tests where it lies: on a
 * mounted volume, in a translocated copy, or elsewhere. The first two lead to
 * prepare_image_cleanup, which leaves a record for the exit; the last goes to trash_app.
 */
#include "removal/self_removal.h"

#include "removal/bundle_trash.h"
#include "removal/disk_image.h"
#include "support/text.h"

namespace kelvo {
namespace {

// A program copied by the system into a randomised read-only place before it first ran.
constexpr std::string_view translocation_marker = "/AppTranslocation/";

// A folder called just ".app" does not pass: a leading dot starts a name, not an extension.
bool has_app_extension(const std::filesystem::path& path) {
    const auto name = path.filename();
    return name != ".." && name.extension() == ".app";
}

// The volume a path under `volumes` lies on: volumes/first component of the rest.
std::optional<std::filesystem::path> volume_of(const std::filesystem::path& path,
                                               const std::filesystem::path& volumes) {
    // Compares whole components, so with "/Volumes/" the path "/Volumes/Disk/Kelvopost.app" gives
    // "/Volumes/Disk", while "/Volumes2/Disk" does not match.
    auto inside = path.begin();
    for (const auto& part : volumes) {
        if (part.empty()) {
            continue;  // a trailing slash
        }
        if (inside == path.end() || *inside != part) {
            return std::nullopt;
        }
        ++inside;
    }
    // The volumes folder itself, with or without a trailing slash, is no volume.
    if (inside == path.end() || inside->empty()) {
        return std::nullopt;
    }
    return volumes / *inside;
}

Result<std::string> prepare_image_cleanup(const std::filesystem::path& mount,
                                          RemovalRecords& records,
                                          const platform::RemovalSystem& system) {
    auto image = find_disk_image(mount, system);
    // Recorded even without an image file, because the mount still has to be detached.
    records.replace_pending_image_cleanup({.mount = mount, .image = std::move(image)});
    records.set_self_delete_requested();
    return "dmg";
}

}  // namespace

// Works on the path's text alone: "/opt/Kelvopost.app/bin/kelvo" gives "/opt/Kelvopost.app".
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable) {
    const auto bin = executable.parent_path();
    if (bin.filename() != "bin") {
        return std::nullopt;
    }
    auto bundle = bin.parent_path();
    if (!has_app_extension(bundle)) {
        return std::nullopt;
    }
    return bundle;
}

Result<std::string> delete_self(RemovalRecords& records, const platform::RemovalSystem& system) {
    const auto executable =
        system.executable_path ? system.executable_path() : std::optional<std::filesystem::path>();
    const auto bundle = executable ? find_bundle(*executable) : std::nullopt;
    if (!bundle) {
        return fail("dev", "not running from a .app");
    }
    const std::string bundle_text = utf8_make_valid(bundle->native());
    if (auto mount = volume_of(*bundle, system.volumes)) {
        return prepare_image_cleanup(*mount, records, system);
    }
    if (bundle_text.find(translocation_marker) != std::string::npos) {
        const auto name = bundle->filename().empty() ? std::filesystem::path("Kelvopost.app")
                                                     : bundle->filename();
        // The translocated path does not tell the volume, so the mounted ones are searched for a
        // folder of the same name; the first match wins.
        const auto entries = volume_entries(system.volumes);
        if (auto mount = entries ? find_volume_copy(name, *entries) : std::nullopt) {
            return prepare_image_cleanup(*mount, records, system);
        }
        return fail("not-installed", bundle_text);
    }
    return trash_app(*bundle, records, system);
}

}  // namespace kelvo
