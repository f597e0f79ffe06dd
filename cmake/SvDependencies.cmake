# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ZLIB REQUIRED)
include(SvOpenCvDnn)

# CivetWeb (libcivetweb-dev): its CMake package also names the server program of another
# Debian package, so the library is found directly.
find_path(SV_CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
find_library(SV_CIVETWEB_LIBRARY civetweb REQUIRED)
add_library(civetweb::civetweb UNKNOWN IMPORTED)
set_target_properties(civetweb::civetweb PROPERTIES
    IMPORTED_LOCATION "${SV_CIVETWEB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SV_CIVETWEB_INCLUDE_DIR}")

# Debian's JUCE has the bundled codecs and image libraries removed: it uses the system ones.
pkg_check_modules(SV_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(SV_SYSTEM_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
pkg_check_modules(SV_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SV_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)

if(SV_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(SV_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# The icon fonts the component library embeds at build time (never committed).
set(SV_FONT_AWESOME_FILE /usr/share/fonts/opentype/font-awesome/FontAwesome.otf
    CACHE FILEPATH "The Font Awesome OpenType font (Debian fonts-font-awesome)")
set(SV_ENTYPO_FILE /usr/share/fonts/truetype/fonts-entypo/entypo.ttf
    CACHE FILEPATH "The Entypo font (Debian fonts-entypo)")

# The product's embedded typeface family "StemvaultVietnam": six styles of Inter (Debian
# fonts-inter), embedded at build time by Shared/CMakeLists.txt.
set(SV_DESIGN_FONT_DIR /usr/share/fonts/opentype/inter
    CACHE PATH "The folder of the embedded design typefaces (Debian fonts-inter)")
