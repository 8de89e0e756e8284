/*
 * Cycled_P keeps no state; Cycled_NewThing numbers its records from a global count, the first
 * getting 1.
 */
#include <veltrane/Cycled.h>

int32_t Cycled_things;

int32_t VT_CALL Cycled_P(int32_t x) { return x + 1; }

void *VT_CALL Cycled_NewThing(void) {
    Cycled_Thing t = (Cycled_Thing)Kernel_NewRec((int32_t)Cycled_Thing_rec_desc);
    t->value = ++Cycled_things;
    return t;
}

VT_MODULE_BODY(Cycled) {}
