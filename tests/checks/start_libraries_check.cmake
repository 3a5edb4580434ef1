# The program starts without libcurl and the libraries it brings: they are loaded on the first
# request (src/support/curl_library.h). Linking libcurl again would load them all before the
# window's first frame, which nothing else would notice.
#   cmake -DPROGRAM=<program> -P start_libraries_check.cmake
execute_process(COMMAND readelf --dynamic --wide "${PROGRAM}" OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "${PROGRAM} names no shared library: the check cannot read its list")
endif()
foreach(entry IN LISTS needed)
    if(entry MATCHES "libcurl")
        message(FATAL_ERROR "${PROGRAM} links libcurl (${entry}); load it on first use instead")
    endif()
endforeach()
