// Where a kernel thread may be stopped. Each kernel thread counts in its
// record's block (tls.h) the kernel spans it is in: a critical section held
// or waited for, weaksCS, another task's node lock (the allocation gate
// counts itself, in the thread's heap record). A thread suspended with no
// span and not counted at the gate holds nothing another thread waits for,
// so it may be ended there; task control also keeps it suspended there when
// it is parked or runs module code (kernel/tasks/suspension.cpp).
//
// What a c-lock holds belongs to the module code that took it: its take and
// its release leave the count as it was, and a thread stopped for good gives
// it back (LeaveCLocksAndExit, c_locks.h).
#pragma once
#include <windows.h>

#include "kernel/heap/thread_heap.h"
#include "kernel/locks/tls.h"

namespace vt::kernel {

// The calling thread's block, read without a call that would change the
// thread's last error (a span may begin between a failed call and its
// GetLastError).
inline ThreadRecordBlock* OwnBlock() {
    if (!HaveThreadSlot() || tlsIndex >= directSlots) {
        DWORD error = GetLastError();
        ThreadRecordBlock* b = CurrentBlock();
        SetLastError(error);
        return b;
    }
    uint32_t teb;
    asm("movl %%fs:0x18, %0" : "=r"(teb));
    return reinterpret_cast<ThreadRecordBlock* const*>(teb + tlsSlotsOffset)[tlsIndex];
}

inline void EnterSpan() {
    if (ThreadRecordBlock* b = OwnBlock()) b->inside = b->inside + 1;
}
inline void LeaveSpan() {
    if (ThreadRecordBlock* b = OwnBlock()) b->inside = b->inside - 1;
}

// Sleep(ms) in a wait that holds nothing of its own: the thread may be
// stopped there when it is in no span.
void ParkedSleep(DWORD ms);
// A wait for object that a freezer holds without a suspension; no place to
// stop a task, though: it waits in the platform's code for the kernel.
DWORD ParkedWait(HANDLE object, DWORD ms);

// Runs take or release of a c-lock: the spans they enter or leave are the
// module code's, not the kernel's.
template <class Change>
void ForModuleCode(Change change) {
    ThreadRecordBlock* b = OwnBlock();
    LONG before = b ? b->inside : 0;
    change();
    if (b) b->inside = before;
}

}  // namespace vt::kernel
