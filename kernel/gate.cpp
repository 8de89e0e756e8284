/*
 * Counts threads into the allocator's fast path and holds them back while a second count is
 * positive; CloseGate must come before DrainGate, and OpenGate ends it.
 */
#include "gate.h"

#include "kernel.h"

namespace vt::kernel {

void PassGate() {
    InterlockedIncrement(&newEntered);
    while (newGate > 0 && newGateOwner != GetCurrentThreadId()) {
        // Backs out before waiting, or DrainGate could wait forever.
        InterlockedDecrement(&newEntered);
        Wait0(newGate);
        InterlockedIncrement(&newEntered);
    }
}

void LeaveGate() { InterlockedDecrement(&newEntered); }

void CloseGate(bool asOwner) {
    InterlockedIncrement(&newGate);
    if (asOwner) newGateOwner = GetCurrentThreadId();
}

void DrainGate() { Wait0(newEntered); }

void OpenGate() { InterlockedDecrement(&newGate); }

void TakeWeaks() {
    while (InterlockedCompareExchange(&weaksCS, 1, 0) != 0) Sleep(0);
}

void ReleaseWeaks() { InterlockedDecrement(&weaksCS); }

}  // namespace vt::kernel
