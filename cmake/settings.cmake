# Build-time settings: the real endpoints by default; tests build their own Settings and the
# end-to-end build points these at loopback fakes.
set(KELVOPOST_GITHUB_API "https://api.github.com" CACHE STRING "GitHub REST API base address")
set(KELVOPOST_GITHUB_WEB "https://github.com" CACHE STRING "GitHub web address")
set(KELVOPOST_GITHUB_HOST "github.com" CACHE STRING "GitHub host name")
set(KELVOPOST_SERVICE_BASE "https://api.kelvopost.com" CACHE STRING "Publishing service base address")
set(KELVOPOST_FORMER_SERVICE_BASE "https://kelvopost.com" CACHE STRING "Former service base address")
set(KELVOPOST_SITES_DOMAIN "kelvopost.site" CACHE STRING "Domain under which sites get sub-domains")
set(KELVOPOST_NODE_CHANNEL "https://nodejs.org/dist/latest-v22.x" CACHE STRING "Node.js release channel")
set(KELVOPOST_OAUTH_CLIENT_ID "" CACHE STRING "GitHub OAuth app client id")
set(KELVOPOST_OAUTH_CLIENT_SECRET "" CACHE STRING "GitHub OAuth app client secret")
set(KELVOPOST_GH_VERSION "2.63.2" CACHE STRING "Pinned gh release")
set(KELVOPOST_GH_PLATFORM "linux_amd64" CACHE STRING "gh release platform")
set(KELVOPOST_GH_SHA256 "912fdb1ca29cb005fb746fc5d2b787a289078923a29d0f9ec19a0b00272ded00"
    CACHE STRING "SHA-256 of the gh release archive")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(kelvo_settings INTERFACE)
target_include_directories(kelvo_settings INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/generated)
