/* The element type codes of Kernel_NewArr, listed once for the C header of
   module sources and the kernel's C++ layouts: X(NAME, Name, code) per
   code. Any other element type is a record descriptor address, bit 0 set
   when the records hold interface pointers. */
#ifndef VELTRANE_ELEM_CODES_H
#define VELTRANE_ELEM_CODES_H

#define VT_ELEM_CODES(X)                                                              \
    X(IPTR, IntPtr, -1) X(PTR, Ptr, 0) X(CHAR8, Char8, 1) X(INT16, Int16, 2)          \
    X(INT8, Int8, 3) X(INT32, Int32, 4) X(BOOL, Bool, 5) X(SET, Set, 6)               \
    X(REAL32, Real32, 7) X(REAL64, Real64, 8) X(CHAR16, Char16, 9) X(INT64, Int64, 10) \
    X(PROC, Proc, 11) X(UPTR, UPtr, 12)

#endif
