# Writes the build id header (only when its text changes) and, in DEPFILE, the files of the
# git checkout that name the commit, so that the step runs again when one of them changes:
# HEAD, the ref HEAD points to (a loose ref file) and the packed refs, those that exist.
set(build_id "000000000000")
set(named_by "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
        WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE commit
        RESULT_VARIABLE result
        ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${commit}" 0 12 build_id)
        execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
            WORKING_DIRECTORY ${SOURCE_DIR}
            OUTPUT_VARIABLE ref
            ERROR_QUIET
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        foreach(name HEAD ${ref} packed-refs)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${name}
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE path
                RESULT_VARIABLE result
                ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(result EQUAL 0 AND EXISTS "${path}")
                string(REPLACE " " "\\ " path "${path}")
                string(APPEND named_by " ${path}")
            endif()
        endforeach()
    endif()
endif()
set(content "#pragma once\n#define SV_BUILD_ID_VALUE \"${build_id}\"\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" existing)
endif()
if(NOT "${existing}" STREQUAL "${content}")
    file(WRITE "${OUTPUT}" "${content}")
endif()
if(DEPFILE)
    string(REPLACE " " "\\ " target "${OUTPUT}")
    file(WRITE "${DEPFILE}" "${target}:${named_by}\n")
endif()
