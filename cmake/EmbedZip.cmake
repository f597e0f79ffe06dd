# Zips the .txt files of SOURCE_DIR (bare entry names) and writes them as a byte array into
# OUT_CPP under the name SYMBOL, with SYMBOL_size. Run by a custom command: cmake -P.
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.txt")
list(SORT entries)
get_filename_component(zipDir "${ZIP}" DIRECTORY)
file(MAKE_DIRECTORY "${zipDir}")
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip -- ${entries}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "could not zip ${SOURCE_DIR}")
endif()
file(READ "${ZIP}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT_CPP}" "// Made by the build from ${SOURCE_DIR}\n#include <cstddef>\nnamespace BinaryData\n{\nextern const unsigned char ${SYMBOL}[] = {${bytes}};\nextern const std::size_t ${SYMBOL}_size = ${size};\n}\n")
