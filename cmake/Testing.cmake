# lumo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program; every test case becomes its own CTest entry. Test programs go to
# build/<preset>/tests/, away from the product programs in bin/. The directory of the product
# programs is passed in LUMO_BIN_DIR, and LUMO_EMULATOR names the qemu program that must start them
# when cross-compiled (empty on the host).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(LUMO_EMULATOR_PATH ${CMAKE_CROSSCOMPILING_EMULATOR} REQUIRED)
else()
  set(LUMO_EMULATOR_PATH "")
endif()

# Test code itself is built with -O1 in optimised builds: the code under test keeps the build's
# optimisation, and the test sources (heavy with assertion macros) compile about a fifth faster.
# In Debug builds test code carries line tables only (-g1): sanitizer reports still name file and
# line, and the debug information of the assertion macros' templates is not generated and linked.
function(lumo_optimize_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1> $<$<CONFIG:Debug>:-g1>)
endfunction()

function(lumo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  lumo_keep_implementations_apart(${ARG_SOURCES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LUMO_EMULATOR="${LUMO_EMULATOR_PATH}"
    LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  lumo_optimize_test_code(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMO_TEST_BIN_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()

# The *_test.cpp files under <dir> make one test program per room: those directly in <dir> make
# <prefix>_tests, those in a folder <dir>/<room>/ (and below) make <prefix>_<room>_tests. Each is
# linked with LIBS and with the shared test helpers of common/tests/support. A new test file joins
# its room's program by being there.
function(lumo_add_tests_in dir prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(rooms)
  foreach(src ${test_sources})
    file(RELATIVE_PATH rel ${dir} ${src})
    if(rel MATCHES "^([^/]+)/")
      set(program ${prefix}_${CMAKE_MATCH_1}_tests)
    else()
      set(program ${prefix}_tests)
    endif()
    list(APPEND rooms ${program})
    list(APPEND sources_of_${program} ${src})
  endforeach()
  list(REMOVE_DUPLICATES rooms)
  foreach(program ${rooms})
    lumo_add_test(${program} SOURCES ${sources_of_${program}} LIBS ${ARG_LIBS} lumo_test_support)
  endforeach()
endfunction()
