# Helpers shared by every library folder's CMakeLists.txt.

function(sv_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library of the project: warnings on, JUCE linked publicly.
function(sv_add_library target)
    add_library(${target} STATIC ${ARGN})
    sv_set_warnings(${target})
    target_link_libraries(${target} PUBLIC sv_juce)
endfunction()

# One GoogleTest executable per library, registered with CTest test by test.
# Usage: sv_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS slow])
function(sv_add_test target)
    if(NOT SV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    sv_set_warnings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} sv_test_support sv_test_main)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()

# A Google Benchmark program under bench/, built on request (target 'benchmarks').
function(sv_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    sv_set_warnings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    if(NOT TARGET benchmarks)
        add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks ${target})
endfunction()
