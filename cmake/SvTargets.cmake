# Helpers shared by every library folder's CMakeLists.txt.

function(sv_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library of the project: warnings on, JUCE linked publicly.
function(sv_add_library target)
    add_library(${target} STATIC ${ARGN})
    sv_set_warnings(${target})
    target_link_libraries(${target} PUBLIC sv_juce)
    sv_use_precompiled_headers(${target} FRAMEWORK)
    sv_use_unity_build(${target})
endfunction()

# A test executable with the shared test main and helpers.
function(sv_add_test_executable target sources libs)
    add_executable(${target} ${sources})
    sv_set_warnings(${target})
    target_link_libraries(${target} PRIVATE ${libs} sv_test_support sv_test_main GTest::gtest GTest::gmock)
    target_compile_options(${target} PRIVATE ${SV_TEST_SOURCE_OPTIMISATION})
    sv_use_precompiled_headers(${target} TESTS)
    sv_use_unity_build(${target})
endfunction()

# The start order of a fresh build's test run (see sv_add_test): tests holding a resource lock
# first, since they run one after another, then the slow ones, then the rest.
set(SV_LOCKED_TEST_COST 1000)
set(SV_SLOW_TEST_COST 500)

# One GoogleTest executable per library, registered with CTest test by test. RESOURCE_LOCK
# names a resource that each of its tests holds alone while it runs; the tests that UNLOCKED
# names (a GoogleTest filter, e.g. "SelfCheckModeTest.*") run without it.
# Usage: sv_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS slow] [RESOURCE_LOCK name]
#                    [UNLOCKED filter])
function(sv_add_test target)
    if(NOT SV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT;UNLOCKED" "SOURCES;LIBS;LABELS" ${ARGN})
    sv_add_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Only the properties given: an empty value would vanish from the list and shift the rest.
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    # CTest starts the tests of highest COST first. A fresh build has no timings of its own yet,
    # so without it the slow tests and those holding a resource lock (run one at a time, minutes
    # in all) would start last, in test-number order, and run alone while the other cores idle.
    # The unlocked tests of a locked program start a core too, so they count as slow.
    set(cost 0)
    if(ARG_LABELS MATCHES "slow" OR ARG_RESOURCE_LOCK)
        set(cost ${SV_SLOW_TEST_COST})
    endif()
    if(ARG_RESOURCE_LOCK AND ARG_UNLOCKED)
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            TEST_FILTER "${ARG_UNLOCKED}"
            PROPERTIES ${properties} COST ${cost})
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            TEST_FILTER "-${ARG_UNLOCKED}"
            PROPERTIES ${properties} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} COST ${SV_LOCKED_TEST_COST})
        return()
    endif()
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        set(cost ${SV_LOCKED_TEST_COST})
    endif()
    list(APPEND properties COST ${cost})
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()

# A Google Benchmark program under bench/, built on request (target 'benchmarks').
function(sv_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    sv_set_warnings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_compile_options(${target} PRIVATE ${SV_BENCHMARK_SOURCE_OPTIMISATION})
    sv_use_precompiled_headers(${target} FRAMEWORK)
    if(NOT TARGET benchmarks)
        add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks ${target})
endfunction()

# A GoogleTest executable whose tests need a desktop (mouse sources, peers, tooltip windows,
# modal loops, the clipboard): registered as one CTest test with the label 'display' that
# runs the whole executable under scripts/with-xvfb, so one private X server serves it.
# RESOURCE_LOCK names a resource the program holds alone while it runs.
# Usage: sv_add_display_test(name SOURCES a.cpp LIBS lib1 [RESOURCE_LOCK name])
function(sv_add_display_test target)
    if(NOT SV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    sv_add_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
    add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES LABELS display TIMEOUT 300)
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${target} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK} COST ${SV_LOCKED_TEST_COST})
    endif()
endfunction()

# A module's registered framework unit tests (juce::UnitTest objects). A static library would
# drop objects that nothing refers to, so the objects go straight into every program that
# links the module: the tests are registered there, and only a runner would run them.
# Usage: sv_add_registered_unit_tests(module SOURCES a.cpp b.cpp)
function(sv_add_registered_unit_tests module)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(${module}_unit_tests OBJECT ${ARG_SOURCES})
    sv_set_warnings(${module}_unit_tests)
    target_include_directories(${module}_unit_tests PRIVATE $<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>)
    target_link_libraries(${module}_unit_tests PRIVATE sv_juce)
    target_sources(${module} INTERFACE $<TARGET_OBJECTS:${module}_unit_tests>)
endfunction()

# A shared object that the core loads at run time, exporting only the names of its version
# script: its copies of the framework and the analysis library stay inside it (hidden by the
# script and --exclude-libs), so they never bind to the core's own copies. With the tests, a
# CTest test checks that the built object exports exactly those names.
# Usage: sv_add_loadable_library(name EXPORTS exports.map OUTPUT_DIRECTORY dir SOURCES a.cpp b.cpp)
function(sv_add_loadable_library target)
    cmake_parse_arguments(ARG "" "EXPORTS;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    sv_set_warnings(${target})
    target_link_libraries(${target} PRIVATE sv_analyser sv_juce)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
        LINK_DEPENDS ${ARG_EXPORTS})
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${ARG_EXPORTS} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    if(SV_BUILD_TESTS)
        add_test(NAME ${target}_exports_only_its_entry_points
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${target}> ${ARG_EXPORTS})
    endif()
endfunction()

# Stand-ins of a loadable library for the tests, one module per variant, each built from the
# same source with the definition <DEFINE_PREFIX><variant>, named after the variant in lower
# case ("<variant>.so") in OUTPUT_DIRECTORY. The targets' names go into the variable OUT.
# Usage: sv_add_stand_in_modules(OUT var PREFIX sv_fault_ SOURCE a.cpp LIBS api OUTPUT_DIRECTORY dir
#                                DEFINE_PREFIX SV_FAULT_ VARIANTS NONE COUNTING ...)
function(sv_add_stand_in_modules)
    cmake_parse_arguments(ARG "" "OUT;PREFIX;SOURCE;OUTPUT_DIRECTORY;DEFINE_PREFIX" "LIBS;VARIANTS" ${ARGN})
    set(targets)
    foreach(variant ${ARG_VARIANTS})
        string(TOLOWER ${variant} name)
        add_library(${ARG_PREFIX}${name} MODULE EXCLUDE_FROM_ALL ${ARG_SOURCE})
        target_link_libraries(${ARG_PREFIX}${name} PRIVATE ${ARG_LIBS})
        target_compile_definitions(${ARG_PREFIX}${name} PRIVATE ${ARG_DEFINE_PREFIX}${variant})
        set_target_properties(${ARG_PREFIX}${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
            LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
        list(APPEND targets ${ARG_PREFIX}${name})
    endforeach()
    set(${ARG_OUT} ${targets} PARENT_SCOPE)
endfunction()
