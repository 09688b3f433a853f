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
