# The build id is twelve lower-case hex digits of the git commit, regenerated on every
# build but rewritten only when it changes, so an unchanged commit rebuilds nothing.
set(SV_BUILD_ID_HEADER "${CMAKE_BINARY_DIR}/generated/SvBuildIdValue.h")
add_custom_target(sv_build_id
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT=${SV_BUILD_ID_HEADER}
        -P ${CMAKE_SOURCE_DIR}/cmake/GenerateBuildId.cmake
    BYPRODUCTS ${SV_BUILD_ID_HEADER}
    COMMENT "Build id")
