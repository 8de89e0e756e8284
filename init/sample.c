/* A sample module: a list of records allocated by the kernel, a method
   called through its slot, a finalizer, 64-bit arithmetic and a trap. */
#include <veltrane/Sample.h>

int32_t Sample_finalized;
static Sample_List Sample_head;

int64_t VT_CALL Sample_List_Sum(void *self) {
    int64_t sum = 0;
    for (Sample_List l = self; l; l = l->next) sum += l->value;
    return sum;
}

void VT_CALL Sample_List_FINALIZE(void *self) {
    (void)self;
    ++Sample_finalized;
}

void VT_CALL Sample_Push(int64_t value) {
    Sample_List l = Kernel_NewRec((int32_t)Sample_List_rec_desc + VT_HOLDS_IPTRS);
    VT_ASSERT(l != 0, 20);
    l->value = value;
    l->next = Sample_head;
    Sample_head = l;
}

int32_t VT_CALL Sample_Average(void) {
    int64_t n = 0;
    for (Sample_List l = Sample_head; l; l = l->next) ++n;
    if (n == 0) return 0;
    return (int32_t)(Sample_List_Sum_call(Sample_head) / n);
}

VT_MODULE_BODY(Sample) {
    for (int32_t i = 1; i <= Sample_limit; ++i) Sample_Push(i);
    VT_ASSERT(Sample_Average() == 50, 21);
}

VT_MODULE_TERMINATOR(Sample) { Sample_head = 0; }
