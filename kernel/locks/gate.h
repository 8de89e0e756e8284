// Both sides of the allocation gate, and the weak-pointer list's spin word.
#pragma once
#include "kernel/locks/locks.h"

namespace vt::kernel {

// Allocator side: counts the caller into the fast path, waiting while the
// gate is closed by another thread than newGateOwner; LeaveGate counts it out.
// The holder of the heap read lock gets trap 20 instead of waiting for itself.
// Both sit on every allocation's fast path, so the open gate costs no call.
void PassClosedGate();
inline void PassGate() {
    InterlockedIncrement(&newEntered);
    if (newGate > 0) PassClosedGate();
}
inline void LeaveGate() { InterlockedDecrement(&newEntered); }

// Closer side. A closer that must itself allocate passes asOwner; it then
// holds heapCS, which guards newGateOwner. A closer without asOwner lets
// no thread pass, also not the owner of an earlier closing.
void CloseGate(bool asOwner);
void DrainGate();  // waits until no thread is inside the fast path
void OpenGate();

// The thread that holds the heap read lock, or 0; written under heapCS.
extern volatile DWORD heapReader;

void TakeWeaks();
void ReleaseWeaks();

}  // namespace vt::kernel
