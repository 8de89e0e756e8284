/* A call through a procedure variable that may point into code given back
   (a module unloaded since): run under Kernel.Try, so that its trap only
   ends the call. Include after the module's own header, which declares
   Kernel_Try. */
#pragma once
#include <stdint.h>
#include <veltrane/module.h>

typedef int32_t(VT_CALL *StaleProc)(int32_t);

static __attribute__((unused)) int32_t *StaleCallReturned(void) {
    static int32_t returned;
    return &returned;
}

static __attribute__((unused)) void VT_CALL StaleCall(int32_t proc, int32_t b, int32_t c) {
    (void)b, (void)c;
    ((StaleProc)proc)(1);
    *StaleCallReturned() = 1;
}

/* Whether calling the procedure at proc with 1 returned instead of trapping. */
static __attribute__((unused)) int StaleCallRuns(int32_t proc) {
    *StaleCallReturned() = 0;
    Kernel_Try(StaleCall, proc, 0, 0);
    return *StaleCallReturned();
}
