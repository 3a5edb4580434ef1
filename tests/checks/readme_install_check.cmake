# Runs the README's install lines as they stand in a fresh clone of the checkout's commit, with
# HOME a scratch folder so that ~ lands there, and checks what they installed under the prefix
# they name. The clone has no page and no build: the lines alone must make both. npm installs the
# page's packages from its cache only, since the suites run without a network. Then a build of
# the program alone, in the same folder, must make the icon again once it is gone.
# Run as: cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -P readme_install_check.cmake
cmake_minimum_required(VERSION 3.25)

# The first block of indented lines under "## Installing".
file(STRINGS "${SOURCE}/README.md" readme)
set(section OFF)
set(lines "")
foreach(line IN LISTS readme)
    if(line MATCHES "^## ")
        if(section)
            break()
        endif()
        if(line STREQUAL "## Installing")
            set(section ON)
        endif()
    elseif(section AND line MATCHES "^    (.+)$")
        list(APPEND lines "${CMAKE_MATCH_1}")
    elseif(section AND lines)
        break()
    endif()
endforeach()
if(NOT lines)
    message(FATAL_ERROR "README.md has no indented command lines under \"## Installing\"")
endif()
list(JOIN lines "\n" script)
if(NOT script MATCHES "--prefix +([^ \n]+)")
    message(FATAL_ERROR "README.md's install lines name no --prefix:\n${script}")
endif()
set(prefix "${CMAKE_MATCH_1}")
if(NOT script MATCHES "-B +([^ \n;&]+)")
    message(FATAL_ERROR "README.md's install lines name no build folder (-B):\n${script}")
endif()
set(build_folder "${CMAKE_MATCH_1}")

file(REMOVE_RECURSE "${WORK}")
set(home "${WORK}/home")
set(clone "${WORK}/clone")
file(MAKE_DIRECTORY "${home}")
string(REGEX REPLACE "^~(/|$)" "${home}\\1" prefix "${prefix}")
cmake_path(ABSOLUTE_PATH prefix BASE_DIRECTORY "${clone}" NORMALIZE)

find_program(git git REQUIRED)
find_program(npm npm REQUIRED)
execute_process(COMMAND "${git}" -C "${SOURCE}" rev-parse HEAD OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${git}" -c advice.detachedHead=false clone --quiet --no-hardlinks "${SOURCE}" "${clone}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${git}" -C "${clone}" -c advice.detachedHead=false checkout --quiet --detach "${commit}"
                COMMAND_ERROR_IS_FATAL ANY)
# The cache of this user's npm, named before HOME moves.
execute_process(COMMAND "${npm}" config get cache OUTPUT_VARIABLE npm_cache
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

message("Running the README's install lines in a fresh clone of ${commit}:\n${script}")
set(log "${WORK}/install.log")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" "npm_config_cache=${npm_cache}"
            npm_config_offline=true bash -e -c "${script}"
    WORKING_DIRECTORY "${clone}"
    OUTPUT_FILE "${log}" ERROR_FILE "${log}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(STRINGS "${log}" output)
    list(LENGTH output count)
    set(first 0)
    if(count GREATER 80)
        math(EXPR first "${count} - 80")
    endif()
    list(SUBLIST output ${first} -1 tail)
    # Lines that begin with a space are shown as they are, not as paragraphs.
    list(JOIN tail "\n " tail)
    set(hint "")
    if(tail MATCHES "ENOTCACHED")
        set(hint "\nnpm's cache (${npm_cache}) lacks some of the page's packages: run npm ci in ui/ "
                 "once with the network.")
    endif()
    message(FATAL_ERROR "The install lines failed (${status}); the end of ${log}:\n ${tail}${hint}")
endif()

set(bundle "${prefix}/Kelvopost.app")
set(problems "")
foreach(file bin/kelvopost bin/kelvopost-reaper
             share/icons/hicolor/32x32/apps/com.kelvopost.client.png
             share/applications/com.kelvopost.client.desktop)
    if(NOT EXISTS "${bundle}/${file}")
        list(APPEND problems "${bundle} lacks ${file}")
    endif()
endforeach()
if(NOT problems)
    foreach(program kelvopost kelvopost-reaper)
        execute_process(COMMAND test -x "${bundle}/bin/${program}" RESULT_VARIABLE not_executable)
        if(not_executable)
            list(APPEND problems "${bundle}/bin/${program} is not executable")
        endif()
    endforeach()
    file(READ "${bundle}/share/icons/hicolor/32x32/apps/com.kelvopost.client.png" signature LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
        list(APPEND problems "the icon is not a PNG file")
    endif()
endif()
# The build made the page itself, and left the suites out.
if(NOT EXISTS "${clone}/ui/dist/index.html")
    list(APPEND problems "the build did not make the page in ui/dist")
endif()
if(EXISTS "${clone}/${build_folder}/tests")
    list(APPEND problems "the build configured the test suites")
endif()
# A build of the program alone (what scripts/run builds) makes the icon that installing takes.
file(GLOB_RECURSE built_icons "${clone}/${build_folder}/*/com.kelvopost.client.png")
if(NOT built_icons)
    list(APPEND problems "the build folder holds no icon")
else()
    file(REMOVE ${built_icons})
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${clone}/${build_folder}" --target kelvopost
                    OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE status)
    foreach(icon IN LISTS built_icons)
        if(NOT status EQUAL 0 OR NOT EXISTS "${icon}")
            list(APPEND problems "building the program alone did not make ${icon} (see ${log})")
        endif()
    endforeach()
endif()
if(problems)
    list(JOIN problems "\n" problems)
    message(FATAL_ERROR "${problems}")
endif()
message("Installed ${bundle}: bin/kelvopost, the icon and the desktop entry")
file(REMOVE_RECURSE "${WORK}")
