#include "kernel/locks/gate.h"

#include "kernel/kernel.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

volatile DWORD heapReader;

// The heap reader is refused before the owner is let through: a thread
// holding the read lock never allocates, also not when it once closed the
// gate as its owner.
void PassClosedGate() {
    while (newGate > 0) {
        DWORD self = GetCurrentThreadId();
        if (heapReader == self) {
            LeaveGate();
            Trap<trap::badArgument>();
        }
        if (newGateOwner == self) return;
        InterlockedDecrement(&newEntered);
        Wait0(newGate);
        InterlockedIncrement(&newEntered);
    }
}

// newGateOwner stays as it is when the gate opens; a closer that names no
// owner clears it, so that the last owner does not pass its gate.
void CloseGate(bool asOwner) {
    InterlockedIncrement(&newGate);
    newGateOwner = asOwner ? GetCurrentThreadId() : 0;
}

void DrainGate() { Wait0(newEntered); }

void OpenGate() { InterlockedDecrement(&newGate); }

void TakeWeaks() {
    while (InterlockedCompareExchange(&weaksCS, 1, 0) != 0) Sleep(0);
}

void ReleaseWeaks() { InterlockedDecrement(&weaksCS); }

}  // namespace vt::kernel
