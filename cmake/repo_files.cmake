# The table of known build output folders is a file of its own, which the workflow script that
# GitHub runs carries too (cmake/workflow_files.cmake); compiled into kelvo_repo.
set(repo_files_source ${CMAKE_CURRENT_BINARY_DIR}/generated/repo_files.cpp)
set(repo_data_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/repo)
add_custom_command(
    OUTPUT ${repo_files_source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${repo_files_source} -DNAMESPACE=kelvo::embedded
            "-DENTRIES=output_folders=${repo_data_dir}/output_folders.json"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${repo_data_dir}/output_folders.json
            ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding the table of build output folders"
    VERBATIM)
target_sources(kelvo_repo PRIVATE ${repo_files_source})
