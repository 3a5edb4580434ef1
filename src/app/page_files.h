#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

// One embedded page file: its path (with the leading "/") and its Brotli-compressed bytes.
struct PageFileEntry {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
};

// The digests of a page's inline scripts, by page path.
struct PageScriptDigests {
    std::string_view page;
    std::span<const std::string_view> digests;
};

// The page files embedded at build time, with the script digests the policy admits.
class PageFiles {
public:
    PageFiles(std::span<const PageFileEntry> entries,
              std::span<const std::string_view> script_digests,
              std::span<const PageScriptDigests> page_digests)
        : m_entries(entries), m_script_digests(script_digests), m_page_digests(page_digests) {}

    // Exact match of the whole path; the stored (compressed) bytes.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> find(std::string_view path) const;
    // The plain bytes, decompressed on every call; nothing on a miss or broken data.
    [[nodiscard]] std::optional<std::string> read(std::string_view path) const;

    // "'sha256-...'" for every script file of the page folder.
    [[nodiscard]] std::span<const std::string_view> script_digests() const {
        return m_script_digests;
    }
    // The inline-script digests of one page; empty when it has none.
    [[nodiscard]] std::span<const std::string_view> page_digests(std::string_view page) const;
    [[nodiscard]] std::span<const PageFileEntry> entries() const { return m_entries; }

private:
    std::span<const PageFileEntry> m_entries;
    std::span<const std::string_view> m_script_digests;
    std::span<const PageScriptDigests> m_page_digests;
};

// The table generated from the page folder at build time; defined by the generated source
// linked into the executable.
PageFiles embedded_page_files();

// A page's content type, by its file extension.
std::string_view content_type_for(std::string_view path);

}  // namespace kelvo
