# lumo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program per group of related tests; every test case becomes its own CTest entry.
# Test programs go to build/<preset>/tests/, away from the product programs in bin/. The directory of
# the product programs is passed in LUMO_BIN_DIR, and LUMO_EMULATOR names the qemu program that must
# start them when cross-compiled (empty on the host).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(LUMO_EMULATOR_PATH ${CMAKE_CROSSCOMPILING_EMULATOR} REQUIRED)
else()
  set(LUMO_EMULATOR_PATH "")
endif()

function(lumo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LUMO_EMULATOR="${LUMO_EMULATOR_PATH}"
    LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMO_TEST_BIN_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()

# Every <dir>/tests/*_test.cpp becomes its own test program <prefix>_<stem>, linked with LIBS and
# with the shared test helpers of common/tests/support.
function(lumo_add_tests_in dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    lumo_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${ARG_LIBS} lumo_test_support)
  endforeach()
endfunction()
