# Third-party libraries, all from Debian packages (see scripts/setup). Each becomes an imported

if(LUMO_STATIC)
  # Platform files reset this after the toolchain file runs; static programs need the .a archives.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
# target named lumo::<name>. In static (ARM) builds the .a archives are found first, so the static
# dependencies of libarchive are linked explicitly.

# Header-only Boost.Beast / Boost.Asio.
find_path(LUMO_BOOST_INCLUDE boost/beast.hpp REQUIRED)
add_library(lumo::beast INTERFACE IMPORTED)
target_include_directories(lumo::beast SYSTEM INTERFACE ${LUMO_BOOST_INCLUDE})
target_link_libraries(lumo::beast INTERFACE Threads::Threads)

find_path(LUMO_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(lumo::json INTERFACE IMPORTED)
target_include_directories(lumo::json SYSTEM INTERFACE ${LUMO_JSON_INCLUDE})

find_path(LUMO_STB_INCLUDE stb_truetype.h PATH_SUFFIXES stb REQUIRED)
add_library(lumo::stb INTERFACE IMPORTED)
target_include_directories(lumo::stb SYSTEM INTERFACE ${LUMO_STB_INCLUDE})

find_path(LUMO_QRCODEGEN_INCLUDE qrcodegen.hpp PATH_SUFFIXES qrcodegen qrcodegencpp REQUIRED)
find_library(LUMO_QRCODEGEN_LIB NAMES qrcodegencpp REQUIRED)
add_library(lumo::qrcodegen INTERFACE IMPORTED)
target_include_directories(lumo::qrcodegen SYSTEM INTERFACE ${LUMO_QRCODEGEN_INCLUDE})
target_link_libraries(lumo::qrcodegen INTERFACE ${LUMO_QRCODEGEN_LIB})

# zlib: gzip forms of pages and the deflate of folder archives.
find_path(LUMO_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(LUMO_ZLIB_LIB NAMES z REQUIRED)
add_library(lumo::zlib INTERFACE IMPORTED)
target_include_directories(lumo::zlib SYSTEM INTERFACE ${LUMO_ZLIB_INCLUDE})
target_link_libraries(lumo::zlib INTERFACE ${LUMO_ZLIB_LIB})

find_path(LUMO_ARCHIVE_INCLUDE archive.h REQUIRED)
find_library(LUMO_ARCHIVE_LIB NAMES archive REQUIRED)
add_library(lumo::archive INTERFACE IMPORTED)
target_include_directories(lumo::archive SYSTEM INTERFACE ${LUMO_ARCHIVE_INCLUDE})
target_link_libraries(lumo::archive INTERFACE ${LUMO_ARCHIVE_LIB})
if(LUMO_STATIC)
  foreach(dep nettle acl lz4 zstd lzma bz2 z)
    find_library(LUMO_ARCHIVE_DEP_${dep} NAMES ${dep} REQUIRED)
    target_link_libraries(lumo::archive INTERFACE ${LUMO_ARCHIVE_DEP_${dep}})
  endforeach()
endif()
