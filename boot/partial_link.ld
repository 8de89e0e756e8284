/* The partial link of one linked module: all its code in one section with
   the body first, all its variables in one zero-filled block. Code in
   COMDAT sections (inline functions the compiler kept out of line) stays
   outside the module's range. */
OUTPUT_FORMAT(pe-i386)
SECTIONS {
  .text : { *(.text$0) *(.text) *(.text.*) }
  .data : { *(.data) *(.bss) *(COMMON) }
}
