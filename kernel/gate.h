// Both sides of the allocation gate, and the weak-pointer list's spin word.
#pragma once
#include "locks.h"

namespace vt::kernel {

// Allocator side: counts the caller into the fast path, waiting while the
// gate is closed by another thread than newGateOwner; LeaveGate counts it out.
void PassGate();
void LeaveGate();

// Closer side. A closer that must itself allocate passes asOwner; it then
// holds heapCS, which guards newGateOwner.
void CloseGate(bool asOwner);
void DrainGate();  // waits until no thread is inside the fast path
void OpenGate();

void TakeWeaks();
void ReleaseWeaks();

}  // namespace vt::kernel
