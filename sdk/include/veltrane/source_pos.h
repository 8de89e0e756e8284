/* The source positions that the module linker writes into a module's
   reference block, listed once for the C sources of modules and the SDK's
   C++ code. A position is a source file's index times 2^20 plus the line
   (1 to 2^20 - 1); 0 is code of no known line. The names of the files
   follow the body's procedure entry "$$" as entries of the reserved
   variable mode 0xFE, form 0, whose offset is the file's index and whose
   name is the file's name without its directories. */
#ifndef VELTRANE_SOURCE_POS_H
#define VELTRANE_SOURCE_POS_H

#define VT_POS_LINE_BITS 20
#define VT_POS_MAX_LINE ((1 << VT_POS_LINE_BITS) - 1)
#define VT_POS_MAX_FILE 2047 /* so that every position is positive: -1 stays "none" */
#define VT_POS_LINE(pos) ((pos) & VT_POS_MAX_LINE)
#define VT_POS_FILE(pos) ((pos) >> VT_POS_LINE_BITS)
#define VT_POS_FILE_ENTRY 0xFE

#endif
