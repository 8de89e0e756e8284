// The kernel's critical sections.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel {

extern CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;

// The allocation gate: threads inside the allocator's fast path count
// themselves in their records (kernel/heap/thread_heap.h) or, without one,
// in newEntered; the gate is closed while newGate > 0, and only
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

// Levels of moduleCS entered through EnterModCS and not yet left; changed
// only by the thread that owns moduleCS.
extern int32_t modCScount;
void EnterModCS();
void LeaveModCS();
// Gives up the levels of moduleCS that loads left to the calling thread.
void ModInitCompleted();

// Waits, yielding, until x is 0; reads it by compare-exchange and changes nothing.
void Wait0(volatile LONG& x);

// The first step of the heap read lock: moduleCS, trapCS and heapCS
// entered in this order, and left in reverse.
void EnterHeapLocks();
void LeaveHeapLocks();

// Suspends (true) or resumes (false) every other kernel thread: the tasks in
// the task table and the main thread. The caller holds tasksCS.
void FreezeAll(bool suspend);
// What FreezeAll read of each thread it suspended: its control and integer
// registers, ContextFlags 0 where it suspended none (a thread held parked,
// or one it could not suspend or read). In the task's node for a task.
constexpr DWORD frozenRegisters = CONTEXT_CONTROL | CONTEXT_INTEGER;
extern CONTEXT mainFrozen;

// Every kernel lock taken, the gate closed and drained (the caller may still
// allocate), every other kernel thread frozen and none of them counted at
// the gate; the blocks of every thread's cache are back on the
// shared lists. Not re-entrant.
void LockExclusive();
void UnlockExclusive();

}  // namespace vt::kernel
