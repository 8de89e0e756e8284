// The exclusive lock: every kernel lock, the gate, and every other kernel
// thread frozen. Nothing here may block once the threads are frozen.
#include "kernel/locks/gate.h"
#include "kernel/kernel.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

void FreezeAll(bool suspend) {
    auto change = [suspend](HANDLE thread) { suspend ? SuspendThread(thread) : ResumeThread(thread); };
    DWORD self = GetCurrentThreadId();
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next)
            if (t->uid != self) change(reinterpret_cast<HANDLE>(t->id));
    if (self != mainThreadId) change(mainThread);
}

void EnterHeapLocks() {
    EnterCriticalSection(&moduleCS);
    EnterCriticalSection(&trapCS);
    EnterCriticalSection(&heapCS);
}

void LeaveHeapLocks() {
    LeaveCriticalSection(&heapCS);
    LeaveCriticalSection(&trapCS);
    LeaveCriticalSection(&moduleCS);
}

// The heap reader would wait for its own weaksCS for ever.
void LockExclusive() {
    if (heapReader == GetCurrentThreadId()) Trap<trap::badArgument>();
    EnterHeapLocks();
    CloseGate(true);
    EnterCriticalSection(&tasksCS);
    EnterCriticalSection(&listsCS);
    EnterCriticalSection(&trapInfoCS);
    DrainGate();
    TakeWeaks();
    FreezeAll(true);
}

void UnlockExclusive() {
    FreezeAll(false);
    ReleaseWeaks();
    LeaveCriticalSection(&trapInfoCS);
    LeaveCriticalSection(&listsCS);
    LeaveCriticalSection(&tasksCS);
    OpenGate();
    LeaveHeapLocks();
}

}  // namespace vt::kernel
