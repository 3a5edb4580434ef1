#pragma once

#include <curl/curl.h>

#include "support/problem.h"

namespace kelvo {

// The libcurl functions the HTTP client calls, taken from the library once it is loaded.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl, loaded and set up on the first call, from any thread; the same answer ever after.
// When it cannot be loaded or set up, "no-http-library" with the library's file and the system's
// reason: that is no lost connection, and nothing the user does in the window mends it. Loaded
// on demand because it brings some twenty libraries of its own (GnuTLS, LDAP, RTMP and SSH among
// them) whose loading held the window's first frame back, while nothing before that frame uses
// the network.
[[nodiscard]] const Result<const CurlLibrary*>& curl_library();

}  // namespace kelvo
