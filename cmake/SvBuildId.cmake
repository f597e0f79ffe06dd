# The build id is twelve lower-case hex digits of the git commit. The step that makes it runs
# only when what names the commit changes (HEAD, the ref it points to, the packed refs: the
# step lists them in a depfile as it goes), and it rewrites the header only when the id
# changes, so an unchanged commit runs nothing and rebuilds nothing.
set(SV_BUILD_ID_HEADER "${CMAKE_BINARY_DIR}/generated/SvBuildIdValue.h")
add_custom_command(
    OUTPUT ${SV_BUILD_ID_HEADER}
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT=${SV_BUILD_ID_HEADER}
        -DDEPFILE=${SV_BUILD_ID_HEADER}.d
        -P ${CMAKE_SOURCE_DIR}/cmake/GenerateBuildId.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/GenerateBuildId.cmake
    DEPFILE ${SV_BUILD_ID_HEADER}.d
    COMMENT "Build id")
add_custom_target(sv_build_id DEPENDS ${SV_BUILD_ID_HEADER})
