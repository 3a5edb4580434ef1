/*
 * Opens libcurl at run time, looks up the functions the HTTP client calls and runs curl's global
 * set-up, so that callers get one shared table of pointers or the reason there is none.
 * `curl_library` keeps what `load` answered in a function-local static, a failure as much as a
 * success, so a later call doesn't try again. A failed open, a missing symbol and a failed set-up
 * all leave `load` through `unloadable`.
 */
#include "support/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <string_view>

namespace kelvo {
namespace {

constexpr std::string_view library_file = KELVO_LIBCURL;

// The system's words, with the library's file in front unless they start with it already.
std::unexpected<Problem> unloadable(std::string_view reason) {
    const std::string detail = reason.starts_with(library_file)
                                   ? std::string(reason)
                                   : fmt::format("{}: {}", library_file, reason);
    std::fprintf(stderr, "kelvopost: %s\n", detail.c_str());
    return fail("no-http-library", detail);
}

// The cast takes its type from the field being filled, which curl's own header declares. `missing`
// is written only on failure, and the `&&` chain in `load` stops there, so it names the first
// absent function.
template <typename Function>
bool take(void* library, const char* name, Function& function, const char*& missing) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        missing = name;
    }
    return function != nullptr;
}

Result<const CurlLibrary*> load() {
    // Never closed: handles and its global state live until the process ends.
    void* library = dlopen(KELVO_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // `dlerror` may answer null, hence the fallback words.
        const char* reason = dlerror();
        return unloadable(reason != nullptr ? reason : "cannot be loaded");
    }
    // Static, because the returned pointer must outlive this call. A table left half filled by a
    // failed lookup is never handed out.
    static CurlLibrary curl;
    decltype(&curl_global_init) global_init = nullptr;
    const char* missing = "";
    const bool complete =
        take(library, "curl_global_init", global_init, missing) &&
        take(library, "curl_easy_init", curl.easy_init, missing) &&
        take(library, "curl_easy_cleanup", curl.easy_cleanup, missing) &&
        take(library, "curl_easy_setopt", curl.easy_setopt, missing) &&
        take(library, "curl_easy_getinfo", curl.easy_getinfo, missing) &&
        take(library, "curl_multi_init", curl.multi_init, missing) &&
        take(library, "curl_multi_cleanup", curl.multi_cleanup, missing) &&
        take(library, "curl_multi_add_handle", curl.multi_add_handle, missing) &&
        take(library, "curl_multi_remove_handle", curl.multi_remove_handle, missing) &&
        take(library, "curl_multi_perform", curl.multi_perform, missing) &&
        take(library, "curl_multi_poll", curl.multi_poll, missing) &&
        take(library, "curl_multi_info_read", curl.multi_info_read, missing) &&
        take(library, "curl_slist_append", curl.slist_append, missing) &&
        take(library, "curl_slist_free_all", curl.slist_free_all, missing);
    if (!complete) {
        return unloadable(fmt::format("lacks {}, which the program calls", missing));
    }
    // Runs after the lookups, so a library that lacks a function is not set up at all, and before
    // any handle can be made.
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return unloadable(
            fmt::format("curl_global_init failed with code {}", static_cast<int>(code)));
    }
    return &curl;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
    // Bodies run on many threads at once; the load and curl's global set-up happen once, before
    // any of them goes on.
    static const Result<const CurlLibrary*> loaded = load();
    return loaded;
}

}  // namespace kelvo
