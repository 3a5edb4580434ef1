# Runs layer_check.cmake over small trees of one file each, against the project's real link
# lines, and fails unless it refuses every include it must refuse and passes the one it must
# pass. Run as: cmake -DGRAPH=<layer_graph> -DCHECK=<layer_check.cmake> -DWORK=<folder> -P
cmake_minimum_required(VERSION 3.25)

# Each case is four entries: the library, the file written into its folder, what the file
# holds, and what the check must say about it, or "" when the check must pass.
set(cases
    projects probe.cpp "#include \"service/upload.h\""
    "src/projects/probe.cpp includes service/upload.h, a header of kelvo_service, which kelvo_projects does not link"
    support probe.cpp "#include \"../app/dispatcher.h\""
    "src/support/probe.cpp includes ../app/dispatcher.h, which climbs out of its folder"
    github probe.cpp "#include <gio/gio.h>"
    "src/github/probe.cpp includes gio/gio.h, a header of PkgConfig::GLIB, which kelvo_github does not link"
    projects probe.h "#include \"sites/site_records.h\""
    "in a header of kelvo_projects, which links it PRIVATE"
    projects probe.cpp "#include <yaml-cpp/yaml.h>"
    "includes yaml-cpp/yaml.h, a header of yaml-cpp, which kelvo_projects does not link"
    projects probe.cpp "#include <libfoo/foo.h>"
    "includes <libfoo/foo.h> of a library that tests/checks/system_headers.cmake does not name"
    projects probe.cpp "#include \"sites/site_records.h\"\n#include <fmt/format.h>\n#include <sys/stat.h>"
    "")

set(failures 0)
set(number 0)
while(cases)
    math(EXPR number "${number} + 1")
    list(POP_FRONT cases layer name line expected)

    set(root ${WORK}/case-${number})
    file(REMOVE_RECURSE ${root})
    file(WRITE ${root}/src/${layer}/${name} "${line}\n")
    # The real graph with only this library and this file: what the library links, as configured.
    set(graph "include(\"${GRAPH}\")\n")
    string(APPEND graph "set(roots \"${root}/src\")\nset(owners kelvo_${layer})\n")
    string(APPEND graph "set(kelvo_${layer}_files \"\")\n")
    string(APPEND graph "set(kelvo_${layer}_dirs \"${root}/src/${layer}\")\n")
    if(name MATCHES "\\.cpp$")
        string(APPEND graph "set(kelvo_${layer}_files \"${root}/src/${layer}/${name}\")\n")
        # A lone source says nothing of what the library's headers pass on.
        string(APPEND graph "set(kelvo_${layer}_public \"\")\n")
    endif()
    file(WRITE ${root}/graph.cmake "${graph}")

    execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${root}/graph.cmake -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(APPEND out "${err}")
    string(FIND "${out}" "${expected}" at)
    if(expected STREQUAL "")
        if(NOT result EQUAL 0)
            message("case ${number}: ${layer}/${name} should pass, but the check said:\n${out}")
            math(EXPR failures "${failures} + 1")
        endif()
    elseif(result EQUAL 0 OR at EQUAL -1)
        message("case ${number}: expected \"${expected}\", the check said:\n${out}")
        math(EXPR failures "${failures} + 1")
    endif()
endwhile()
file(REMOVE_RECURSE ${WORK})

if(failures)
    message(FATAL_ERROR "${failures} of ${number} layer check case(s) went wrong")
endif()
