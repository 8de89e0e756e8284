/* The first two words of a code file, listed once for module sources that
   read a code file's header and the SDK's C++ layouts. */
#ifndef VELTRANE_CODE_FILE_TAG_H
#define VELTRANE_CODE_FILE_TAG_H

#define VT_CODE_FILE_TAG 0x6B434D4Bu
#define VT_CODE_FILE_PROCESSOR 10

#endif
