/*
 * Makes a counter record on the kernel's heap and adds 40, then 2, through the call form, printing
 * the last sum returned.
 */
#include <veltrane/CountBase.h>
#include "say.h"

int32_t VT_CALL CountBase_Counter_Add(void *self, int32_t x) { return ((CountBase_Counter)self)->n += x; }

CountBase_Counter VT_CALL CountBase_New(void) { return (CountBase_Counter)Kernel_NewRec((int32_t)CountBase_Counter_rec_desc); }

void VT_CALL CountBase_Run(void) {
    CountBase_Counter c = CountBase_New();
    CountBase_Counter_Add_call(c, 40);
    Say("CountBase: ", CountBase_Counter_Add_call(c, 2));
}

VT_MODULE_BODY(CountBase) {}
