/* Method slot k of a record type lies at tag - 4 * (k + 1), the tag being
   the type's descriptor; slot 0 is the finalizer. The slots lie below the
   descriptor, outside the object that the tag points to, so the slot's
   address is made from an integer that the compiler does not trace back
   to that object: no object is indexed below its start. Listed once for
   the C header of module sources and the kernel's C++ layouts. */
#ifndef VELTRANE_METHOD_SLOT_H
#define VELTRANE_METHOD_SLOT_H

#include <stdint.h>

static inline void *VtMethodSlot(const void *tag, int k) {
    uintptr_t at = (uintptr_t)tag - 4u * (uintptr_t)(k + 1);
    __asm__("" : "+r"(at));
    return *(void *const *)at;
}

#endif
