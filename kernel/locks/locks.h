// The kernel's critical sections.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel {

extern CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;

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

// The first step of the heap read lock: moduleCS, trapCS and heapCS
// entered in this order, and left in reverse.
void EnterHeapLocks();
void LeaveHeapLocks();

// Every kernel lock taken, the gate closed and drained (the caller may still
// allocate), every other kernel thread frozen and none of them counted at
// the gate; the blocks of every thread's cache are back on the
// shared lists. Not re-entrant.
void LockExclusive();
void UnlockExclusive();

}  // namespace vt::kernel
