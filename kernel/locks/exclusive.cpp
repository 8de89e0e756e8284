// The exclusive lock: every kernel lock, the gate, and every other kernel
// thread frozen. Nothing here may block once the threads are frozen.
#include "kernel/kernel.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/suspend.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

// Written only by the holder, with every kernel lock held.
DWORD exclusiveHolder;

}  // namespace

bool HoldsExclusiveLock() { return exclusiveHolder == GetCurrentThreadId(); }

CONTEXT mainFrozen;

namespace {

// Every kernel thread but the caller: its handle, parking and frozen registers.
template <class Visit>
void EachOther(Visit visit) {
    DWORD self = GetCurrentThreadId();
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next)
            if (t->uid != self) visit(reinterpret_cast<HANDLE>(t->id), t->parking, t->frozen);
    if (self != mainThreadId) visit(mainThread, mainParking, mainFrozen);
}

}  // namespace

// Freezing holds the suspension word, so that no thread that task control
// has it suspend (cSuspendTask, cDumpTask ...) is being suspended meanwhile
// by the very thread it suspends. A thread parked in a wait is held there
// rather than suspended (parking.h); the nodes, and so their parkings, stay
// while the holder of tasksCS freezes. Every thread is asked to stop before
// any is waited for, so that their stops overlap: the registers are read,
// which waits for a thread's stop, in a second pass.
void FreezeAll(bool suspend) {
    if (!suspend) {
        EachOther([](HANDLE thread, Parking& parking, CONTEXT&) {
            if (!ReleaseHeld(&parking)) ResumeThread(thread);
        });
        SetEvent(thawed);
        return;
    }
    TakeSuspension();
    ResetEvent(thawed);
    EachOther([](HANDLE thread, Parking& parking, CONTEXT& frozen) {
        frozen.ContextFlags = 0;
        if (!HoldParked(&parking) && SuspendThread(thread) != static_cast<DWORD>(-1)) frozen.ContextFlags = frozenRegisters;
    });
    EachOther([](HANDLE thread, Parking&, CONTEXT& frozen) {
        if (frozen.ContextFlags && !GetThreadContext(thread, &frozen)) frozen.ContextFlags = 0;
    });
    ReleaseSuspension();
}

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
