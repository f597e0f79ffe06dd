# OpenCV's dnn and core modules (libopencv-dnn-dev). Debian ships OpenCV's CMake package and
# opencv4.pc only with the libopencv-dev meta-package, which pulls in every module; the two
# libraries this project needs are found directly instead.
find_path(SV_OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(SV_OPENCV_CORE_LIBRARY opencv_core REQUIRED)
find_library(SV_OPENCV_DNN_LIBRARY opencv_dnn REQUIRED)

add_library(sv_opencv::core UNKNOWN IMPORTED)
set_target_properties(sv_opencv::core PROPERTIES
    IMPORTED_LOCATION "${SV_OPENCV_CORE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SV_OPENCV_INCLUDE_DIR}")

add_library(sv_opencv::dnn UNKNOWN IMPORTED)
set_target_properties(sv_opencv::dnn PROPERTIES
    IMPORTED_LOCATION "${SV_OPENCV_DNN_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SV_OPENCV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES sv_opencv::core)
