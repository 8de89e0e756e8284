// The exclusive lock: every kernel lock, the gate, and every other kernel
// thread frozen (kernel/tasks/freezer.h). Nothing here may block once the
// threads are frozen.
#include "kernel/kernel.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/tasks/freezer.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

// Written only by the holder, with every kernel lock held.
DWORD exclusiveHolder;

}  // namespace

bool HoldsExclusiveLock() { return exclusiveHolder == GetCurrentThreadId(); }

void EnterHeapLocks() {
    Enter(moduleCS);
    Enter(trapCS);
    Enter(heapCS);
}

void LeaveHeapLocks() {
    Leave(heapCS);
    Leave(trapCS);
    Leave(moduleCS);
}

// The heap reader would wait for its own weaksCS for ever. Every section is
// entered before the gate closes: a holder of one of them may be allocating
// and must find the gate open. A thread may count itself in at the gate
// after the drain and be frozen before it sees the gate closed; then the
// threads go on until it has counted itself out again, so that the lock
// ends with no other thread inside the allocator. Then the blocks in the
// threads' caches go back to the shared lists, where the holder sees them.
void LockExclusive() {
    if (heapReader == GetCurrentThreadId()) Trap<trap::badArgument>();
    EnterKernelSections();
    CloseGate(true);
    DrainGate();
    TakeWeaks();
    FreezeAll(true);
    while (GateCount() != 0) {
        FreezeAll(false);
        DrainGate();
        FreezeAll(true);
    }
    CheckDrained();
    EmptyCaches();
    exclusiveHolder = GetCurrentThreadId();
}

void UnlockExclusive() {
    exclusiveHolder = 0;
    FreezeAll(false);
    ReleaseWeaks();
    OpenGate();
    LeaveKernelSections();
}

}  // namespace vt::kernel
