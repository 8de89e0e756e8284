/*
 * One table drives both set-up and deletion of the critical sections, so the two cover the same
 * set.
 */
#include "locks.h"

namespace vt::kernel {

CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;
// Zero from load: gate open, weaksCS free.
volatile LONG newEntered;
volatile LONG newGate;
volatile DWORD newGateOwner;
volatile LONG weaksCS;

namespace {
CRITICAL_SECTION* const creationOrder[] = {&heapCS, &moduleCS, &trapInfoCS, &listsCS, &trapCS, &tasksCS};
}

void InitLocks() {
    for (CRITICAL_SECTION* cs : creationOrder) InitializeCriticalSection(cs);
}

// No thread may still hold or wait for a section here.
void DeleteLocks() {
    for (CRITICAL_SECTION* cs : creationOrder) DeleteCriticalSection(cs);
}

}  // namespace vt::kernel
