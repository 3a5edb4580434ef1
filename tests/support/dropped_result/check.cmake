# Compiles the two files of this folder with the build's own compiler and options: drops.cxx,
# which drops a Result, must fail on it; marked.cxx, which marks its drop, must compile. Named
# .cxx because they belong to no target: one of them must not build.
# Run as: cmake -DCXX=<compiler> -DOPTIONS=<options> -DSOURCE=<src folder> -DHERE=<this folder> -P
cmake_minimum_required(VERSION 3.25)
set(command ${CXX} -std=c++23 -fsyntax-only ${OPTIONS} -I${SOURCE})

execute_process(COMMAND ${command} ${HERE}/drops.cxx RESULT_VARIABLE failed
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT failed)
    message(FATAL_ERROR "drops.cxx compiled: a dropped Result does not fail the build")
endif()
if(NOT out MATCHES "Result<void>[^\n]*nodiscard")
    message(FATAL_ERROR "drops.cxx failed, but not on the dropped Result:\n${out}")
endif()

execute_process(COMMAND ${command} ${HERE}/marked.cxx RESULT_VARIABLE failed
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
    message(FATAL_ERROR "marked.cxx did not compile:\n${out}")
endif()
message("a dropped Result fails the build; a marked drop compiles")
