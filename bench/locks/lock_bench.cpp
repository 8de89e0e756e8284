// The cost of the kernel's locks, measured side by side with a bare
// critical section in one run:
//   - an uncontended c-lock take and release (cLockTaskList, cUnlock)
//     against EnterCriticalSection/LeaveCriticalSection on a section of its own;
//   - LockExclusive/UnlockExclusive with 0, 4 and 16 other kernel threads
//     (idle, each waiting on an event), against the same bare pair.
// Each figure is the best of several rounds, in nanoseconds per pair.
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

uint64_t BarePair(int iterations) {
    return BestPerIteration(iterations, [] {
        EnterCriticalSection(&bare);
        LeaveCriticalSection(&bare);
    });
}

void Report(const char* what, uint64_t cost, uint64_t peer) {
    Print(what);
    Print(": ");
    PrintHundredths(cost);
    Print(" ns, ratio ");
    PrintHundredths(cost * 100 / peer);
    Print("\r\n");
}

uint64_t Exclusive(int others) {
    KernelThread* threads[16];
    alignas(KernelThread) static unsigned char storage[16][sizeof(KernelThread)];
    for (int i = 0; i < others; ++i) threads[i] = new (storage[i]) KernelThread();
    uint64_t cost = BestPerIteration(2000, [] {
        LockExclusive();
        UnlockExclusive();
    });
    for (int i = 0; i < others; ++i) threads[i]->~KernelThread();
    return cost;
}

}  // namespace

VT_MODULE_BODY(LockBench) {
    InitializeCriticalSection(&bare);

    const int pairs = 1000000;
    uint64_t peer = BarePair(pairs);
    uint64_t clock = BestPerIteration(pairs, [] {
        Kernel_cLockTaskList();
        Kernel_cUnlock();
    });
    Print("peer: EnterCriticalSection/LeaveCriticalSection, uncontended: ");
    PrintHundredths(peer);
    Print(" ns\r\n");
    Report("c-lock cLockTaskList/cUnlock, uncontended", clock, peer);
    static const int counts[] = {0, 4, 16};
    for (int others : counts) {
        uint64_t cost = Exclusive(others);
        char what[64];
        wsprintfA(what, "LockExclusive/UnlockExclusive, %d other kernel threads", others);
        Report(what, cost, peer);
    }
    DeleteCriticalSection(&bare);
    Kernel_Quit(0);
}
