// The cost of the kernel's locks, measured side by side with a bare
// critical section in one run:
//   - an uncontended c-lock take and release (cLockTaskList, cUnlock)
//     against EnterCriticalSection/LeaveCriticalSection on a section of its own;
//   - LockExclusive/UnlockExclusive with 0, 4 and 16 other kernel threads
//     (idle, each waiting on an event), against the same bare pair.
// Each figure is the best of five rounds, in nanoseconds per pair; the
// rounds of a figure and of its peer are interleaved.
#include <new>

#include "bench/print.h"
#include "boot/linked_module.h"
#include "kernel/locks/c_locks.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "tests/support/kernel_thread.h"

using namespace vt::bench;
using namespace vt::kernel;

namespace {

CRITICAL_SECTION bare;

void BarePair() {
    EnterCriticalSection(&bare);
    LeaveCriticalSection(&bare);
}

void Report(const char* what, Best best) {
    Print(what);
    Print(": ");
    PrintHundredths(best.system);
    Print(" ns, peer ");
    PrintHundredths(best.peer);
    Print(" ns, ratio ");
    PrintHundredths(best.system * 100 / best.peer);
    Print("\r\n");
}

void Exclusive(int others) {
    KernelThread* threads[16];
    alignas(KernelThread) static unsigned char storage[16][sizeof(KernelThread)];
    for (int i = 0; i < others; ++i) threads[i] = new (storage[i]) KernelThread();
    char what[64];
    wsprintfA(what, "LockExclusive/UnlockExclusive, %d other kernel threads", others);
    Best best = InterleavedPerIteration(what, 2000, [] {
        LockExclusive();
        UnlockExclusive();
    }, BarePair);
    for (int i = 0; i < others; ++i) threads[i]->~KernelThread();
    Report(what, best);
}

}  // namespace

VT_MODULE_BODY(LockBench) {
    InitializeCriticalSection(&bare);
    const char* cLock = "c-lock cLockTaskList/cUnlock, uncontended";
    Report(cLock, InterleavedPerIteration(cLock, 1000000, [] {
        Kernel_cLockTaskList();
        Kernel_cUnlock();
    }, BarePair));
    static const int counts[] = {0, 4, 16};
    for (int others : counts) Exclusive(others);
    DeleteCriticalSection(&bare);
    Kernel_Quit(0);
}
