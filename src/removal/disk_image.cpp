/*
 * Finds the disk image behind a mounted volume and builds the script that detaches it.
 * volume_entries and find_volume_copy pick the volume that holds a given bundle; find_disk_image
 * then runs hdiutil, has image_path_in_info search the output piece by piece, and tries to trash
 * the file it names. detach_script only returns text, to be run later with its arguments. Lookups
 * that fail answer with an empty optional, without a reason.
 */
#include "removal/disk_image.h"

#include <system_error>

#include <fmt/format.h>

#include "support/process.h"
#include "support/text.h"

namespace kelvo {
namespace {

constexpr std::uint64_t hdiutil_seconds = 20;
constexpr std::string_view piece_separator =
    "================================================";  // 48 of them
constexpr std::string_view image_key = "image-path";

// A program path as a word of the script; the usual tool paths stay as they are.
std::string shell_word(const std::string& text) {
    // An empty text is quoted too, since it would otherwise vanish as a word.
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                                                "XYZ0123456789/._-") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so each quote closes the quoting, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The views borrow from `piece`. "a\r\nb\n" gives "a" and "b": a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view piece) {
    std::vector<std::string_view> lines;
    while (!piece.empty()) {
        const auto end = piece.find('\n');
        auto line = piece.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        piece.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> image_path_in_piece(std::string_view piece, std::string_view mount) {
    const auto lines = lines_of(piece);
    bool lists_mount = false;
    for (auto line : lines) {
        if (trim_unicode(line).ends_with(mount)) {
            lists_mount = true;
            break;
        }
    }
    if (!lists_mount) {
        return std::nullopt;
    }
    for (auto line : lines) {
        const std::string trimmed = trim_unicode(line);
        if (!trimmed.starts_with(image_key)) {
            continue;
        }
        std::string_view rest = std::string_view(trimmed).substr(image_key.size());
        // From "image-path : /tmp/a.dmg" the key leaves " : /tmp/a.dmg"; skipping blanks and
        // colons gives "/tmp/a.dmg".
        const auto value_at = rest.find_first_not_of(": \t");
        rest = value_at == std::string_view::npos ? std::string_view() : rest.substr(value_at);
        std::string value = trim_unicode(rest);
        // An empty value names no file.
        return value.empty() ? std::nullopt : std::optional(std::move(value));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> volume_entries(
    const std::filesystem::path& volumes) {
    std::error_code error;
    std::filesystem::directory_iterator it(volumes, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> entries;
    // A listing that breaks off part-way still returns the entries read so far.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        entries.push_back(it->path());
    }
    return entries;
}

std::optional<std::filesystem::path> find_volume_copy(
    const std::filesystem::path& bundle_name, const std::vector<std::filesystem::path>& entries) {
    for (const auto& volume : entries) {
        std::error_code error;
        if (std::filesystem::is_directory(volume / bundle_name, error)) {
            return volume;
        }
    }
    return std::nullopt;
}

std::optional<std::string> image_path_in_info(std::string_view info, std::string_view mount) {
    while (true) {
        const auto end = info.find(piece_separator);
        if (auto path = image_path_in_piece(info.substr(0, end), mount)) {
            return path;
        }
        // Tested only after the search, so the text behind the last separator, or output without
        // one, is searched too.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        info.remove_prefix(end + piece_separator.size());
    }
}

std::optional<std::filesystem::path> find_disk_image(const std::filesystem::path& mount,
                                                     const platform::RemovalSystem& system) {
    auto ran =
        run_with_timeout(Command{.program = system.hdiutil, .args = {"info"}}, hdiutil_seconds);
    if (!ran || !*ran) {
        return std::nullopt;
    }
    auto image = image_path_in_info((*ran)->stdout_text, mount.native());
    if (!image) {
        return std::nullopt;
    }
    // A trashed image also answers none, just like a failed query: either way the script has no
    // file to move.
    if (system.move_to_trash && system.move_to_trash(*image)) {
        return std::nullopt;
    }
    return std::filesystem::path(*image);
}

// Mount, image and Trash arrive as positional parameters, so only the tool's path needs quoting
// here. The forced detach runs only if the plain one fails; the move is tried however the detach
// ended.
std::string detach_script(const std::filesystem::path& hdiutil) {
    const std::string tool = shell_word(hdiutil.string());
    return fmt::format(
        "sleep 2; {0} detach \"$1\" -quiet || {0} detach \"$1\" -force -quiet; "
        "[ -n \"$2\" ] && [ -f \"$2\" ] && /bin/mv \"$2\" \"$3/\"",
        tool);
}

}  // namespace kelvo
