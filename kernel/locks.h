// The kernel's critical sections.
#pragma once
#include <windows.h>

namespace vt::kernel {

extern CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;

// The allocation gate: threads inside the allocator's fast path count
// themselves in newEntered; the gate is closed while newGate > 0, and only
// newGateOwner may pass it then. Changed only by interlocked operations
// (newGateOwner plainly, by the closer, under heapCS).
extern volatile LONG newEntered;
extern volatile LONG newGate;
extern volatile DWORD newGateOwner;

// Spin word of the weak-pointer list: 0 free, 1 held.
extern volatile LONG weaksCS;

// Initialised by Init and deleted by Quit, both in this order.
void InitLocks();
void DeleteLocks();

}  // namespace vt::kernel
