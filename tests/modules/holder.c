/* Make holds a new ItemAttr in a global and a Mark only through its ptr
   field; after a collection Check says whether the Mark is still there.
   Its finalizer says so when it is collected. */
#include <veltrane/Holder.h>

#include "print.h"

Holder_Attr Holder_attr;
static int32_t finalized;

void VT_CALL Holder_Mark_FINALIZE(void *self) {
    (void)self;
    finalized = 1;
    PrintLine("Holder: the mark was collected");
}

static __attribute__((noinline)) void MakeBoth(void) {
    Holder_attr = (Holder_Attr)Kernel_NewRec((int32_t)Kernel_ItemAttr_desc);
    Holder_attr->ptr = (void *)Kernel_NewRec((int32_t)Holder_Mark_rec_desc);
}

/* Words left on the stack by MakeBoth would keep the mark by themselves. */
static __attribute__((noinline)) uint32_t ClearStackBelow(void) {
    volatile uint32_t area[1024];
    for (int i = 0; i < 1024; ++i) area[i] = 0;
    return area[0];
}

void VT_CALL Holder_Make(void) {
    MakeBoth();
    ClearStackBelow();
    PrintLine("Holder: made");
}

void VT_CALL Holder_Check(void) { PrintLine(!finalized && Holder_attr->ptr ? "Holder: the mark is kept" : "Holder: the mark is gone"); }

VT_MODULE_BODY(Holder) {}
