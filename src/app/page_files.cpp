/*
 * Serves page files from tables held elsewhere: a path is matched exactly, and the match is handed
 * out either as its stored Brotli bytes or decompressed into a new string. Lookups walk the spans
 * given to the constructor from front to back, so the first of two equal paths wins. The object
 * and the spans it returns are only views, so the tables behind them must outlive both. The
 * content type is worked out from the path alone, without looking at the bytes.
 */
#include "app/page_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace kelvo {

std::optional<std::span<const std::uint8_t>> PageFiles::find(std::string_view path) const {
    for (const auto& entry : m_entries) {
        if (entry.path == path) {
            return entry.compressed;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PageFiles::read(std::string_view path) const {
    auto stored = find(path);
    if (!stored) {
        return std::nullopt;
    }
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string plain;
    std::array<std::uint8_t, 16384> buffer{};
    const std::uint8_t* next_in = stored->data();
    size_t available_in = stored->size();
    // This starting value only gets the loop entered; the decoder replaces it on the first pass.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All the input is offered at once, so a full output buffer is the only reason to go round
    // again. Truncated data ends the loop with a request for more input, which counts as a failure
    // below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // The decoder lowers available_out by what it wrote, so the difference is the number of
        // fresh bytes in the buffer.
        plain.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return plain;
}

std::span<const std::string_view> PageFiles::page_digests(std::string_view page) const {
    for (const auto& entry : m_page_digests) {
        if (entry.page == page) {
            return entry.digests;
        }
    }
    return {};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must follow the last slash: "/v1.2/readme" has no extension, while "/js/app.min.js"
    // gives ".js". The comparison is case-sensitive, so ".PNG" gets the fallback type.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = path.substr(dot);
        for (const auto& [suffix, type] : types) {
            if (extension == suffix) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace kelvo
