#include "support/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace kelvo {
namespace {

template <typename Function>
bool take(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const CurlLibrary* load() {
    // Never closed: handles and its global state live until the process ends.
    void* library = dlopen(KELVO_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "kelvopost: %s\n", dlerror());
        return nullptr;
    }
    static CurlLibrary curl;
    decltype(&curl_global_init) global_init = nullptr;
    const bool complete = take(library, "curl_global_init", global_init) &&
                          take(library, "curl_easy_init", curl.easy_init) &&
                          take(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                          take(library, "curl_easy_setopt", curl.easy_setopt) &&
                          take(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                          take(library, "curl_multi_init", curl.multi_init) &&
                          take(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                          take(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                          take(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                          take(library, "curl_multi_perform", curl.multi_perform) &&
                          take(library, "curl_multi_poll", curl.multi_poll) &&
                          take(library, "curl_multi_info_read", curl.multi_info_read) &&
                          take(library, "curl_slist_append", curl.slist_append) &&
                          take(library, "curl_slist_free_all", curl.slist_free_all);
    if (!complete) {
        std::fprintf(stderr, "kelvopost: %s lacks a function the program calls\n", KELVO_LIBCURL);
        return nullptr;
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return nullptr;
    }
    return &curl;
}

}  // namespace

const CurlLibrary* curl_library() {
    // Bodies run on many threads at once; the load and curl's global set-up happen once, before
    // any of them goes on.
    static const CurlLibrary* const loaded = load();
    return loaded;
}

}  // namespace kelvo
