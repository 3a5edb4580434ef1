# The workflow template and the script it runs on GitHub's runner are kept as files of their own
# and compiled into kelvo_github, with the table of known build output folders that the script
# shares with kelvo_repo.
set(workflow_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/github/workflow)
set(workflow_source ${CMAKE_CURRENT_BINARY_DIR}/generated/workflow_files.cpp)
set(workflow_tables_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/repo)
add_custom_command(
    OUTPUT ${workflow_source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${workflow_source} -DNAMESPACE=kelvo::embedded
            "-DENTRIES=workflow_skeleton=${workflow_dir}/kelvopost.yml|workflow_script=${workflow_dir}/kelvopost.mjs|workflow_output_folders=${workflow_tables_dir}/output_folders.json"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${workflow_dir}/kelvopost.yml ${workflow_dir}/kelvopost.mjs
            ${workflow_tables_dir}/output_folders.json
            ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding the workflow files"
    VERBATIM)
target_sources(kelvo_github PRIVATE ${workflow_source})
