// The kernel's one lock order, outermost first (docs/architecture.md, "Lock
// order"). A thread waits for a lock only while every lock it holds comes
// before it; taking again a lock it holds never waits.
#pragma once
#include <initializer_list>
#include <windows.h>

namespace vt::kernel {

enum class Rank : int {
    node = 0,  // the task nodes' locks: waited for without holding tasksCS
    module,    // moduleCS
    trap,      // trapCS
    tasks,     // tasksCS
    lists,     // listsCS
    trapInfo,  // trapInfoCS
    heap,      // heapCS
    gate,      // closing the allocation gate, waiting at it or for its drain
    weaks,     // weaksCS
    suspension,  // the suspension word: held while one thread suspends others (suspend.h)
    freeList,  // a free list's spin word: held for a few instructions, not checked
};

// Enters one of the six critical sections. A Kernel built with
// VT_LOCK_ORDER_CHECKS (the test image's) first checks that the calling
// thread holds it already or holds only locks that come before it, and ends
// the process with a message otherwise. Both count the thread's spans
// (spans.h): the wait for a section is one already.
void Enter(CRITICAL_SECTION& cs);
void Leave(CRITICAL_SECTION& cs);

// Whether the calling thread owns cs.
inline bool Holds(const CRITICAL_SECTION& cs) {
    return cs.OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

// The six sections in the order in which the exclusive lock takes them.
void EnterKernelSections();
void LeaveKernelSections();
bool HoldsKernelSections();  // all six

// Whether the calling thread may take the exclusive lock now without
// breaking the order: it holds it already, or the sections it holds are the
// first ones of the exclusive lock's sequence (none at all included; all
// six when it holds the exclusive lock).
bool MayLockExclusive();

// Whether the calling thread holds the exclusive lock (LockExclusive).
bool HoldsExclusiveLock();

// Checked kernels: the same check for the locks that are not critical
// sections (the gate, weaksCS, the suspension word), before the calling thread takes or waits
// for a lock of rank r. Empty in other kernels.
void CheckOrder(Rank r);
#ifdef VT_LOCK_ORDER_CHECKS
extern DWORD weaksHolder;  // the thread that holds weaksCS
#endif
#if defined(VT_LOCK_ORDER_CHECKS) || defined(VT_HEAP_CHECKS)
// Ends the process with the texts on the error output: a broken lock or
// count of the gate.
[[noreturn]] void EndBroken(std::initializer_list<const char*> texts);
#endif

}  // namespace vt::kernel
