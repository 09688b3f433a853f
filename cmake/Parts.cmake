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
  lumo_keep_implementations_apart(${sources})
  add_library(${core} STATIC ${sources})
  target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${core} PUBLIC ${ARG_LIBS})

  set(program lumo_${part}_program)
  add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${ARG_PROGRAM})
  target_link_libraries(${program} PRIVATE ${core})
  install(TARGETS ${program} RUNTIME DESTINATION bin)
endfunction()

# lumo_keep_implementations_apart(<sources...>)
# A source that compiles a single-header library's implementation (#define <NAME>_IMPLEMENTATION)
# is left out of the unity batches, so the library's own names and macros never meet the other
# sources of a batch.
function(lumo_keep_implementations_apart)
  foreach(src ${ARGN})
    file(STRINGS ${src} implementing REGEX "^#define [A-Z_]+_IMPLEMENTATION" LIMIT_COUNT 1)
    if(implementing)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
