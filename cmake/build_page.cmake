# Builds the page of UI (the ui/ folder) into UI/dist: installs its packages from the lock file when
# they are missing or older than it, then runs npm run build, which type-checks the page and its
# tests, bundles it, cuts its fonts and checks its size. STAMP, when given, is touched once all of
# that has passed. Run as: cmake -DUI=<ui folder> [-DSTAMP=<file>] -P build_page.cmake
cmake_minimum_required(VERSION 3.25)

set(missing "")
foreach(tool node npm)
    find_program(${tool} ${tool})
    if(NOT ${tool})
        list(APPEND missing ${tool})
    endif()
endforeach()
if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "The page is built with Node.js and npm, and this machine has no "
                        "${missing}: install Debian's nodejs and npm (scripts/run does).")
endif()
# The page's tools (Vite, Vitest) run on Node.js 18, 20, and 22 or later, as their package files
# say; Debian 12's own nodejs is 18.
execute_process(
    COMMAND "${node}" -e [[const major = Number(process.versions.node.split('.')[0]); process.exit(major === 18 || major === 20 || major >= 22 ? 0 : 1)]]
    RESULT_VARIABLE unsupported)
if(unsupported)
    execute_process(COMMAND "${node}" --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
    message(FATAL_ERROR "The page needs Node.js 18, 20, or 22 or later; this machine has ${version}.")
endif()

set(installed "${UI}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI}/package-lock.json" IS_NEWER_THAN "${installed}")
    execute_process(COMMAND "${npm}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI}"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND "${npm}" run build WORKING_DIRECTORY "${UI}" COMMAND_ERROR_IS_FATAL ANY)
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
