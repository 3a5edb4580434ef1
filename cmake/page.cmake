# The page the program embeds: KELVOPOST_PAGE_DIR, a built page folder. Left at ui/dist, the page's
# own output, the build makes it from ui/ with npm (cmake/build_page.cmake), so a plain cmake build
# of a fresh clone needs no step before it; any other folder is embedded as it stands.
# Sets kelvo_page_built_by to the arguments that tell kelvo_page_files which target makes the
# folder, or to nothing.
set(KELVOPOST_PAGE_DIR "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH "The built page embedded into the program")

set(kelvo_page_ui "${PROJECT_SOURCE_DIR}/ui")
string(REGEX REPLACE "/+$" "" page_dir "${KELVOPOST_PAGE_DIR}")
cmake_path(NORMAL_PATH page_dir)
set(kelvo_page_built_by "")
if(page_dir STREQUAL "${kelvo_page_ui}/dist")
    # What npm run build reads: the page, its tests (type-checked too), its build scripts and
    # settings, and the lock file its packages come from.
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS "${kelvo_page_ui}/src/*" "${kelvo_page_ui}/test/*"
         "${kelvo_page_ui}/scripts/*")
    set(page_stamp "${CMAKE_CURRENT_BINARY_DIR}/page_built.stamp")
    add_custom_command(
        OUTPUT "${page_stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DUI=${kelvo_page_ui}" "-DSTAMP=${page_stamp}"
                -P "${PROJECT_SOURCE_DIR}/cmake/build_page.cmake"
        DEPENDS ${page_sources} "${kelvo_page_ui}/index.html" "${kelvo_page_ui}/package.json"
                "${kelvo_page_ui}/package-lock.json" "${kelvo_page_ui}/tsconfig.json"
                "${kelvo_page_ui}/vite.config.ts" "${PROJECT_SOURCE_DIR}/cmake/build_page.cmake"
        COMMENT "Building the page in ui/ with npm"
        USES_TERMINAL VERBATIM)
    add_custom_target(kelvo_page_build DEPENDS "${page_stamp}")
    set(kelvo_page_built_by BUILT_BY kelvo_page_build "${page_stamp}")
endif()
