# lumo_add_part(<part> PROGRAM <output name> LIBS <targets...>)
# One of the two programs, from the calling folder: every src/**/*.cpp but main.cpp goes into the
# library lumo_<part>_core (linked with LIBS), so the program, the tests, the tools and the
# benchmarks all run the same code; src/main.cpp becomes lumo_<part>_program, named PROGRAM and
# installed to bin/.
function(lumo_add_part part)
  cmake_parse_arguments(ARG "" "PROGRAM" "LIBS" ${ARGN})
  set(core lumo_${part}_core)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${core} STATIC ${sources})
  target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${core} PUBLIC ${ARG_LIBS})

  set(program lumo_${part}_program)
  add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${ARG_PROGRAM})
  target_link_libraries(${program} PRIVATE ${core})
  install(TARGETS ${program} RUNTIME DESTINATION bin)
endfunction()
