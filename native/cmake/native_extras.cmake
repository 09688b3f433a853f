# The embedded font: DejaVu Sans Bold 2.37 from Debian's fonts-dejavu-core. Its size and the version
# string of its name table pin the version, so a different font fails the build instead of changing
# every text on screen.
set(LUMO_FONT_FILE /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    CACHE FILEPATH "DejaVu Sans Bold 2.37 (fonts-dejavu-core)")
set(LUMO_FONT_EXPECTED_SIZE 708920)
if(NOT EXISTS ${LUMO_FONT_FILE})
  message(FATAL_ERROR "Embedded font ${LUMO_FONT_FILE} not found (install fonts-dejavu-core)")
endif()
file(SIZE ${LUMO_FONT_FILE} lumo_font_size)
if(NOT lumo_font_size EQUAL LUMO_FONT_EXPECTED_SIZE)
  message(FATAL_ERROR "Embedded font ${LUMO_FONT_FILE} is ${lumo_font_size} bytes; DejaVu Sans "
                      "Bold 2.37 is ${LUMO_FONT_EXPECTED_SIZE} bytes")
endif()
file(STRINGS ${LUMO_FONT_FILE} lumo_font_version REGEX "Version 2\\.37")
if(NOT lumo_font_version)
  message(FATAL_ERROR "Embedded font ${LUMO_FONT_FILE} does not name itself Version 2.37")
endif()
lumo_embed_file(lumo_native_core lumo_font_dejavu_sans_bold ${LUMO_FONT_FILE})

# The QR test decodes what draw_qr_code drew with a real reader (zbar). Only the host has zbar;
# without it the decoding tests skip themselves.
if(LUMO_BUILD_TESTS)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
    pkg_check_modules(LUMO_ZBAR QUIET IMPORTED_TARGET zbar)
  endif()
  function(lumo_link_qr_decoder)
    if(TARGET native_tests AND LUMO_ZBAR_FOUND)
      target_link_libraries(native_tests PRIVATE PkgConfig::LUMO_ZBAR)
      target_compile_definitions(native_tests PRIVATE LUMO_HAVE_ZBAR=1)
    endif()
  endfunction()
  # The test program is created after this file is read.
  cmake_language(DEFER CALL lumo_link_qr_decoder)
endif()

# lumo-snapshot: a test tool (not installed) that draws one frame of the real explorer into a PNG.
if(LUMO_BUILD_TESTS)
  add_executable(lumo_snapshot ${CMAKE_CURRENT_LIST_DIR}/../tools/lumo_snapshot.cpp)
  set_target_properties(lumo_snapshot PROPERTIES OUTPUT_NAME lumo-snapshot)
  target_link_libraries(lumo_snapshot PRIVATE lumo_native_core)
endif()
