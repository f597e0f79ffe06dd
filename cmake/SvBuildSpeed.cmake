# How the project is compiled and linked: chosen for the time of a whole build on a small
# machine (the test script builds about 590 steps from nothing on two cores).

# mold (Debian's mold) links the many test and benchmark programs several times faster than
# the default linker; without it the default is used.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=mold" SV_HAVE_MOLD)
if(SV_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
endif()

# Line tables only: backtraces, crash reports and the profilers keep files, functions and line
# numbers, and the compiler writes far less than a full -g build (a fifth to a third less
# compile time). SV_FULL_DEBUG_INFO=ON keeps every variable and type for a debugger session.
option(SV_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo and Debug builds" OFF)
if(NOT SV_FULL_DEBUG_INFO)
    add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# The test programs' own sources (assertions, fixtures, fakes) are optimised less than the code
# they test: -O1 takes off a tenth to a third of their compile time, and the libraries under
# test keep the build type's optimisation. Assertions are as the build type sets them.
set(SV_TEST_SOURCE_OPTIMISATION $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# The benchmark programs' own sources likewise at -O1 in RelWithDebInfo, the test run's build
# type, which builds them only to show that they still compile (a fifth less compile time).
# Their figures are taken in a Release tree (scripts/run-benchmarks), where they keep -O2.
# -O1 still defines __OPTIMIZE__, so the framework's precompiled header stays usable.
set(SV_BENCHMARK_SOURCE_OPTIMISATION $<$<CONFIG:RelWithDebInfo>:-O1>)

# Precompiled framework headers, compiled once and reused by every library, test and benchmark
# program: the framework's modules, and for the tests the same with GoogleTest and GoogleMock.
# A target built with other code-generation flags (position-independent, -O3) sets
# DISABLE_PRECOMPILE_HEADERS, since the compiler would refuse the header (with a warning) and
# read the sources as before. SV_PRECOMPILE_HEADERS=OFF turns them off.
option(SV_PRECOMPILE_HEADERS "Precompile the framework headers once for the whole project" ON)
set(SV_PRECOMPILED_FRAMEWORK_HEADERS
    <juce_core/juce_core.h>
    <juce_events/juce_events.h>
    <juce_data_structures/juce_data_structures.h>
    <juce_cryptography/juce_cryptography.h>
    <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_graphics/juce_graphics.h>
    <juce_gui_basics/juce_gui_basics.h>)

# Every source is compiled with -pthread, which some libraries' flags bring to some targets only:
# the compiler refuses a precompiled header made with other predefined macros (_REENTRANT).
if(SV_PRECOMPILE_HEADERS)
    add_compile_options(-pthread)
endif()

# Called once sv_juce exists: makes the two header targets.
function(sv_add_precompiled_header_targets)
    if(NOT SV_PRECOMPILE_HEADERS)
        return()
    endif()
    add_library(sv_precompiled_framework STATIC ${PROJECT_SOURCE_DIR}/cmake/Precompiled/Empty.cpp)
    sv_set_warnings(sv_precompiled_framework)
    target_link_libraries(sv_precompiled_framework PRIVATE sv_juce)
    target_precompile_headers(sv_precompiled_framework PRIVATE ${SV_PRECOMPILED_FRAMEWORK_HEADERS})
    if(SV_BUILD_TESTS)
        add_library(sv_precompiled_tests STATIC ${PROJECT_SOURCE_DIR}/cmake/Precompiled/Empty.cpp)
        sv_set_warnings(sv_precompiled_tests)
        target_link_libraries(sv_precompiled_tests PRIVATE sv_juce GTest::gtest GTest::gmock)
        target_compile_options(sv_precompiled_tests PRIVATE ${SV_TEST_SOURCE_OPTIMISATION})
        target_precompile_headers(sv_precompiled_tests PRIVATE ${SV_PRECOMPILED_FRAMEWORK_HEADERS}
            <gtest/gtest.h> <gmock/gmock.h>)
    endif()
endfunction()

# Gives a target the shared precompiled headers: FRAMEWORK or TESTS.
function(sv_use_precompiled_headers target kind)
    if(NOT SV_PRECOMPILE_HEADERS)
        return()
    endif()
    if(kind STREQUAL "TESTS" AND TARGET sv_precompiled_tests)
        target_precompile_headers(${target} REUSE_FROM sv_precompiled_tests)
    else()
        target_precompile_headers(${target} REUSE_FROM sv_precompiled_framework)
    endif()
endfunction()

# Unity builds of the libraries and the test programs: their sources are compiled eight to a
# batch, so the framework's headers are read and the test framework's and the libraries'
# templates are instantiated once a batch rather than once a file (a batch of eight compiles in
# about the time of its two largest files alone). SV_UNITY_BUILD=OFF compiles each file alone,
# which suits editing one file over and over.
option(SV_UNITY_BUILD "Compile the libraries' and test programs' sources in batches" ON)
set(SV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

function(sv_use_unity_build target)
    if(SV_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SV_UNITY_BATCH_SIZE})
        # A batch includes its sources, so the compiler takes a fixture class in a source's
        # anonymous namespace for one in a header and warns on every test derived from it.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# Sources compiled alone in a unity build, named in the folder that adds their target: each
# defines at file scope a name (a constant, a helper, an alias) that another source of the same
# target defines differently.
function(sv_compile_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The build cache outside the build tree that every build tree of the machine shares, as the
# compiler cache is shared: the instrument model's rendered sounds, features and newest few
# finished models, and the analysis evaluation's renderings, each keyed by what it is made from,
# so a fresh build tree copies an unchanged model in seconds and plays no music again. It is the
# machine's, not the home's: /var/cache/stemvault-build when this user can make it or write into
# it, so a build under a scratch HOME finds what an earlier one made; for a user who cannot, the
# cache folder of the home. The folder is made with the user's own permissions, so no other user
# can put files into it. The environment variable SV_BUILD_CACHE_DIR names another.
set(SV_MACHINE_BUILD_CACHE_DIR /var/cache/stemvault-build)
if(DEFINED CACHE{SV_BUILD_CACHE_DIR})
    # Chosen when the build tree was configured first.
elseif(DEFINED ENV{SV_BUILD_CACHE_DIR} AND NOT "$ENV{SV_BUILD_CACHE_DIR}" STREQUAL "")
    set(sv_default_build_cache "$ENV{SV_BUILD_CACHE_DIR}")
else()
    execute_process(COMMAND mkdir -p ${SV_MACHINE_BUILD_CACHE_DIR} RESULT_VARIABLE sv_no_machine_cache
        OUTPUT_QUIET ERROR_QUIET)
    if(NOT sv_no_machine_cache)
        execute_process(COMMAND test -w ${SV_MACHINE_BUILD_CACHE_DIR} -a -x ${SV_MACHINE_BUILD_CACHE_DIR}
            RESULT_VARIABLE sv_no_machine_cache OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT sv_no_machine_cache)
        set(sv_default_build_cache "${SV_MACHINE_BUILD_CACHE_DIR}")
    elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(sv_default_build_cache "$ENV{XDG_CACHE_HOME}/stemvault-build")
    elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
        set(sv_default_build_cache "$ENV{HOME}/.cache/stemvault-build")
    else()
        set(sv_default_build_cache "")
    endif()
endif()
set(SV_BUILD_CACHE_DIR "${sv_default_build_cache}" CACHE PATH
    "Build cache shared by build trees: instrument model, evaluation renderings (empty: everything in the build tree)")
