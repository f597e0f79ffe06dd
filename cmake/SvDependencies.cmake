# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Debian's JUCE has the bundled codecs and image libraries removed: it uses the system ones.
pkg_check_modules(SV_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(SV_SYSTEM_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
pkg_check_modules(SV_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SV_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

if(SV_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(SV_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
