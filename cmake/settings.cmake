# Build-time settings. Each set becomes a library defining Settings::built_in(), and a program
# links exactly one: the product links the real endpoints; the programs that tests start link
# the loopback set, whose addresses are fakes on 127.0.0.1, so no test can reach out. Nothing is
# read from the environment.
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

# The loopback set uses four ports of 127.0.0.1 from KELVOPOST_LOOPBACK_PORT on: GitHub (API and
# web), the publishing service, the former service address and the Node.js channel. The default
# follows from the build folder, below the range the system hands out for outgoing connections,
# so that builds in other folders of the same machine can run their window tests at once.
string(SHA256 folder_digest "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${folder_digest}" 0 4 folder_digest)
math(EXPR loopback_port_default "20000 + (0x${folder_digest} % 3000) * 4")
set(KELVOPOST_LOOPBACK_PORT ${loopback_port_default} CACHE STRING
    "First of the four ports on 127.0.0.1 that the loopback build's fakes listen on")
set(KELVOPOST_LOOPBACK_OAUTH_CLIENT_ID "" CACHE STRING "The loopback build's OAuth app client id")
set(KELVOPOST_LOOPBACK_OAUTH_CLIENT_SECRET "" CACHE STRING
    "The loopback build's OAuth app client secret")
set(KELVOPOST_LOOPBACK_GH_SHA256 "${KELVOPOST_GH_SHA256}" CACHE STRING
    "SHA-256 of the gh release archive the loopback build accepts")

# kelvo_settings_library(<library> [AUTOMATION] GITHUB_API <url> ...): a library defining
# Settings::built_in() with these values. AUTOMATION lets "--automation" hand the window to
# WebDriver; only a build that tests drive may have it.
function(kelvo_settings_library library)
    set(keys GITHUB_API GITHUB_WEB GITHUB_HOST SERVICE_BASE FORMER_SERVICE_BASE SITES_DOMAIN
             NODE_CHANNEL OAUTH_CLIENT_ID OAUTH_CLIENT_SECRET GH_VERSION GH_PLATFORM GH_SHA256)
    cmake_parse_arguments(S "AUTOMATION" "${keys}" "" ${ARGN})
    foreach(value IN LISTS S_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kelvo_settings_library(${library}): unknown argument ${value}")
    endforeach()
    if(S_AUTOMATION)
        set(S_AUTOMATION_ALLOWED true)
    else()
        set(S_AUTOMATION_ALLOWED false)
    endif()
    set(name ${library})
    set(source ${PROJECT_BINARY_DIR}/generated/${library}.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/built_in_settings.cpp.in ${source} @ONLY)
    add_library(${library} STATIC ${source})
    target_link_libraries(${library} PUBLIC kelvo_support)
endfunction()

kelvo_settings_library(kelvo_product_settings
    GITHUB_API "${KELVOPOST_GITHUB_API}"
    GITHUB_WEB "${KELVOPOST_GITHUB_WEB}"
    GITHUB_HOST "${KELVOPOST_GITHUB_HOST}"
    SERVICE_BASE "${KELVOPOST_SERVICE_BASE}"
    FORMER_SERVICE_BASE "${KELVOPOST_FORMER_SERVICE_BASE}"
    SITES_DOMAIN "${KELVOPOST_SITES_DOMAIN}"
    NODE_CHANNEL "${KELVOPOST_NODE_CHANNEL}"
    OAUTH_CLIENT_ID "${KELVOPOST_OAUTH_CLIENT_ID}"
    OAUTH_CLIENT_SECRET "${KELVOPOST_OAUTH_CLIENT_SECRET}"
    GH_VERSION "${KELVOPOST_GH_VERSION}"
    GH_PLATFORM "${KELVOPOST_GH_PLATFORM}"
    GH_SHA256 "${KELVOPOST_GH_SHA256}")

math(EXPR loopback_service "${KELVOPOST_LOOPBACK_PORT} + 1")
math(EXPR loopback_former "${KELVOPOST_LOOPBACK_PORT} + 2")
math(EXPR loopback_node "${KELVOPOST_LOOPBACK_PORT} + 3")
set(loopback_values
    GITHUB_API "http://127.0.0.1:${KELVOPOST_LOOPBACK_PORT}"
    GITHUB_WEB "http://127.0.0.1:${KELVOPOST_LOOPBACK_PORT}"
    GITHUB_HOST "github.com"
    SERVICE_BASE "http://127.0.0.1:${loopback_service}"
    FORMER_SERVICE_BASE "http://127.0.0.1:${loopback_former}"
    SITES_DOMAIN "localhost"
    NODE_CHANNEL "http://127.0.0.1:${loopback_node}/dist/latest-v22.x"
    OAUTH_CLIENT_ID "${KELVOPOST_LOOPBACK_OAUTH_CLIENT_ID}"
    OAUTH_CLIENT_SECRET "${KELVOPOST_LOOPBACK_OAUTH_CLIENT_SECRET}"
    GH_VERSION "${KELVOPOST_GH_VERSION}"
    GH_PLATFORM "${KELVOPOST_GH_PLATFORM}"
    GH_SHA256 "${KELVOPOST_LOOPBACK_GH_SHA256}")
# The journeys drive the loopback build through WebDriver.
kelvo_settings_library(kelvo_loopback_settings AUTOMATION ${loopback_values})
# The same fakes without automation, as the product has it: the window tests' fixture program.
kelvo_settings_library(kelvo_fixture_settings ${loopback_values})
