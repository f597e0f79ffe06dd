# Runs a build step's program with everything it writes (both streams) going into a log file in
# the build tree, and prints one line in its place: what was made and how long it took, any
# warning lines of the program, and where the log is. When the program fails, the log's last
# lines are printed as well, so the build still shows the error.
#
#   cmake -DNAME=<what is made> -DLOG=<log file> [-DREPORT=<file>] [-DCACHED_WHEN=<text>]
#         -P RunLogged.cmake -- <program> [arguments...]
#
# CACHED_WHEN: a text that the program writes when it took its result from a cache; the line
# then says so.
set(sv_command)
set(sv_in_command OFF)
math(EXPR sv_last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${sv_last})
    if(sv_in_command)
        string(REPLACE ";" "\\;" sv_argument "${CMAKE_ARGV${i}}")
        list(APPEND sv_command "${sv_argument}")
    elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
        set(sv_in_command ON)
    endif()
endforeach()
if(NOT sv_command OR NOT NAME OR NOT LOG)
    message(FATAL_ERROR "usage: cmake -DNAME=... -DLOG=... -P RunLogged.cmake -- PROGRAM [ARGUMENTS...]")
endif()

get_filename_component(sv_log_folder "${LOG}" DIRECTORY)
file(MAKE_DIRECTORY "${sv_log_folder}")
string(TIMESTAMP sv_started "%s" UTC)
execute_process(COMMAND ${sv_command} OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}" RESULT_VARIABLE sv_status)
string(TIMESTAMP sv_ended "%s" UTC)
math(EXPR sv_seconds "${sv_ended} - ${sv_started}")

file(STRINGS "${LOG}" sv_lines)
set(sv_where "output in ${LOG}")
if(REPORT)
    set(sv_where "report in ${REPORT}, ${sv_where}")
endif()

if(NOT sv_status STREQUAL "0")
    list(LENGTH sv_lines sv_count)
    set(sv_first 0)
    if(sv_count GREATER 40)
        math(EXPR sv_first "${sv_count} - 40")
    endif()
    if(sv_count GREATER 0)
        math(EXPR sv_end "${sv_count} - 1")
        foreach(i RANGE ${sv_first} ${sv_end})
            list(GET sv_lines ${i} sv_line)
            message("${sv_line}")
        endforeach()
    endif()
    message(FATAL_ERROR "${NAME}: failed (${sv_status}) after ${sv_seconds} s; ${sv_where}")
endif()

foreach(sv_line IN LISTS sv_lines)
    if(sv_line MATCHES "warning:")
        message("${sv_line}")
    endif()
endforeach()
set(sv_how "made")
if(CACHED_WHEN)
    foreach(sv_line IN LISTS sv_lines)
        string(FIND "${sv_line}" "${CACHED_WHEN}" sv_at)
        if(NOT sv_at EQUAL -1)
            set(sv_how "taken from the build cache")
            break()
        endif()
    endforeach()
endif()
message("${NAME}: ${sv_how} in ${sv_seconds} s; ${sv_where}")
