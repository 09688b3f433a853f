# Run as a script by the build step of lumo_embed_pieces:
#   cmake -DLUMO_PIECES_OUTPUT=<file> -P Embed.cmake -- <piece>...
# writes <file> as the exact bytes of the pieces one after the other.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LUMO_PIECES_OUTPUT)
  set(pieces)
  set(seen_dashes FALSE)
  math(EXPR last_arg "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last_arg})
    if(seen_dashes)
      list(APPEND pieces "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(seen_dashes TRUE)
    endif()
  endforeach()
  if(NOT pieces)
    message(FATAL_ERROR "no pieces given for ${LUMO_PIECES_OUTPUT}")
  endif()
  # The whole file is written next to the old one and then renamed over it, so a failed step never
  # leaves half a page behind for the next build to embed.
  set(partial "${LUMO_PIECES_OUTPUT}.partial")
  file(WRITE "${partial}" "")
  foreach(piece IN LISTS pieces)
    file(READ "${piece}" text)
    # A piece without a final line break would glue its last line to the next piece's first.
    if(NOT text MATCHES "\n$")
      file(REMOVE "${partial}")
      message(FATAL_ERROR "${piece} is empty or does not end with a line break")
    endif()
    file(APPEND "${partial}" "${text}")
  endforeach()
  file(RENAME "${partial}" "${LUMO_PIECES_OUTPUT}")
  return()
endif()

# lumo_embed_file(<target> <symbol> <file>)
# Links the bytes of <file> into <target> as `extern const unsigned char <symbol>[]` with the length
# in `extern const std::size_t <symbol>_size`, using the assembler's .incbin so large files (the font)
# cost nothing at configure time. The program is rebuilt when the file changes.
function(lumo_embed_file target symbol file)
  get_filename_component(abs_file ${file} ABSOLUTE)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata.${symbol},\"a\"
    .global ${symbol}
    .type ${symbol}, %object
    .balign 16
${symbol}:
    .incbin \"${abs_file}\"
${symbol}_end:
    .byte 0
    .global ${symbol}_size
    .type ${symbol}_size, %object
    .balign 8
${symbol}_size:
#if defined(__LP64__)
    .quad ${symbol}_end - ${symbol}
#else
    .long ${symbol}_end - ${symbol}
#endif
    .section .note.GNU-stack,\"\",%progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${abs_file})
  target_sources(${target} PRIVATE ${asm})
endfunction()

# lumo_embed_pieces(<target> <symbol> OUTPUT <name> DIR <folder> PIECES <piece>...)
# Embeds, as lumo_embed_file does, one file assembled at build time from the pieces in <folder>
# (concatenated in the order given, byte for byte) into ${CMAKE_CURRENT_BINARY_DIR}/<name>. An
# edit to any piece rebuilds it. Every file in <folder> must be one of the pieces, so a piece added
# to the folder but forgotten in the list stops the configure step instead of vanishing from the
# assembled file.
function(lumo_embed_pieces target symbol)
  cmake_parse_arguments(ARG "" "OUTPUT;DIR" "PIECES" ${ARGN})
  if(NOT ARG_OUTPUT OR NOT ARG_DIR OR NOT ARG_PIECES)
    message(FATAL_ERROR "lumo_embed_pieces(${symbol}) needs OUTPUT, DIR and PIECES")
  endif()
  file(GLOB present RELATIVE ${ARG_DIR} CONFIGURE_DEPENDS ${ARG_DIR}/*)
  set(unlisted ${present})
  list(REMOVE_ITEM unlisted ${ARG_PIECES})
  set(missing ${ARG_PIECES})
  list(REMOVE_ITEM missing ${present})
  list(LENGTH ARG_PIECES listed_count)
  list(REMOVE_DUPLICATES ARG_PIECES)
  list(LENGTH ARG_PIECES unique_count)
  if(unlisted OR missing OR NOT unique_count EQUAL listed_count)
    message(FATAL_ERROR "${symbol}: the pieces listed and the files in ${ARG_DIR} differ "
                        "(not listed: ${unlisted}; not there: ${missing}; or a piece listed twice)")
  endif()
  set(pieces)
  foreach(piece ${ARG_PIECES})
    list(APPEND pieces ${ARG_DIR}/${piece})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLUMO_PIECES_OUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
            -- ${pieces}
    DEPENDS ${pieces} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Assembling ${ARG_OUTPUT}"
    VERBATIM)
  # Listed as a source so the step above belongs to <target> and runs before the embedding.
  target_sources(${target} PRIVATE ${output})
  lumo_embed_file(${target} ${symbol} ${output})
endfunction()
