/* Code of module KernelTests written in C with the module SDK's means for
   traps and interface methods, for the tests that run it in the image. */
#include <veltrane/module.h>

/* TryHandlers: a halt, a failed and a passing assertion, a run-time check. */
void VT_CALL vtSdkHalt77(int32_t a, int32_t b, int32_t c) {
    (void)a, (void)b, (void)c;
    VT_HALT(77);
}

void VT_CALL vtSdkAssert(int32_t cond, int32_t b, int32_t c) {
    (void)b, (void)c;
    VT_ASSERT(cond, 21);
}

void VT_CALL vtSdkIndexCheck(int32_t a, int32_t b, int32_t c) {
    (void)a, (void)b, (void)c;
    VT_CHECK_TRAP(7);
}

/* An interface method: twice x for x >= 0; a negative x fails an assertion
   after the callee-saved registers were given other values. */
VT_INTERFACE_METHOD(int32_t, vtSdkTwice, 8, (void *self, int32_t x)) {
    (void)self;
    __asm__ volatile("movl $0x5A5A5A5A, %%ebx\n\tmovl %%ebx, %%esi\n\tmovl %%ebx, %%edi" : : : "ebx", "esi", "edi");
    VT_ASSERT(x >= 0, 22);
    return 2 * x;
}

/* A 64-bit result comes back in EDX:EAX. */
VT_INTERFACE_METHOD(int64_t, vtSdkWiden, 12, (void *self, int32_t hi, int32_t lo)) {
    (void)self;
    return (int64_t)hi << 32 | (uint32_t)lo;
}
