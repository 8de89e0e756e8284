#include <veltrane/CountExtra.h>
#include "say.h"

/* Adds as the base type does, to the base's field, and counts the call. */
int32_t VT_CALL CountExtra_Tally_Add(void *self, int32_t x) {
    CountExtra_Tally t = (CountExtra_Tally)self;
    ++t->adds;
    return t->base.n += x;
}

void VT_CALL CountExtra_Run(void) {
    CountExtra_Tally t = (CountExtra_Tally)Kernel_NewRec((int32_t)CountExtra_Tally_rec_desc);
    for (int32_t i = 1; i <= 3; ++i) CountExtra_Tally_Add_call(t, i);
    CountBase_Counter c = CountBase_New();
    CountBase_Counter_Add_call(c, 5);
    Say("CountExtra: base n = ", c->n);
    Say("CountExtra: n = ", t->base.n);
    Say("CountExtra: adds = ", t->adds);
}

VT_MODULE_BODY(CountExtra) {}
