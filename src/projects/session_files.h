#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// A modification time: whole seconds since 1970-01-01 UTC and nanoseconds; both 0 when the
// time cannot be read.
struct SessionTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    auto operator<=>(const SessionTime&) const = default;
};

// One session file of an AI coding assistant.
struct SessionFile {
    SessionTime modified{};
    std::filesystem::path path{};
};

// Appends every regular "*.jsonl" file of `folder` and of its subfolders down to `depth` levels
// below it. Symbolic links are neither followed nor collected; whatever cannot be listed or read
// is passed over.
void collect_session_files(const std::filesystem::path& folder, unsigned depth,
                           std::vector<SessionFile>& list);

// The session files of both assistants under `home` (".claude/projects" to depth 2, then
// ".codex/sessions" to depth 5), newest first; equal times keep the order they were found in.
[[nodiscard]] std::vector<SessionFile> newest_session_files(const std::filesystem::path& home);

// The most of one session line that is kept. The working folder comes in a short line near the
// top; a line longer than this (a pasted file, a tool's whole output) is read through to its end
// without being kept, so a session file of gigabytes on one line costs no more memory than this.
inline constexpr std::size_t max_session_line_bytes = 8 * 1024 * 1024;

// The working folder the session recorded: the first of the file's first 200 lines whose JSON
// object has a text "cwd", or a "payload" object with one. None at the end of the file, at a
// read error or at a line that is not valid UTF-8. A line longer than max_session_line_bytes is
// passed over as one that does not parse.
[[nodiscard]] std::optional<std::string> read_session_cwd(const std::filesystem::path& file);

}  // namespace kelvo
