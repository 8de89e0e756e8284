// The end of a task's life: closing at a safe point, aborting outside the
// kernel's spans, and ending every task at shutdown. No thread is ended
// while it holds a kernel lock or spin word or is counted at the gate: the
// next collection would wait for it for ever (task_stop.h).
#include "kernel/locks/c_locks.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/tasks/task_api.h"
#include "kernel/tasks/task_stop.h"

namespace vt::kernel {

namespace {

constexpr int32_t closeTime = 5000;
constexpr int32_t killTime = 1000;
constexpr int killPasses = 5;

template <class Visit>
void EachTask(Visit visit) {
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next) visit(t);
}

bool AnyRunning() {
    bool running = false;
    Enter(tasksCS);
    EachTask([&](TaskNode* t) { running = running || Running(ThreadOf(t)); });
    Leave(tasksCS);
    return running;
}

// A task whose thread still runs, its node locked; null when there is none
// whose lock is free.
TaskNode* LockRunningTask(bool& busy) {
    TaskNode* found = nullptr;
    busy = false;
    Enter(tasksCS);
    EachTask([&](TaskNode* t) {
        if (found || !Running(ThreadOf(t))) return;
        if (TryLockNode(t)) found = t;
        else busy = true;
    });
    Leave(tasksCS);
    return found;
}

}  // namespace

// Only the node lock is held while the task is looked for: the task may
// need tasksCS to reach a safe point (its allocator's slow path does).
extern "C" void __stdcall Kernel_cCloseTask(int32_t id, bool* ok) {
    *ok = false;
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    HANDLE thread = ThreadOf(t);
    if (self) {
        if (ThreadRecordBlock* b = CurrentBlock()) {
            b->parking = nullptr;
            b->node = nullptr;
        }
        DeleteTask(id);
        CloseHandle(thread);
        LeaveCLocksAndExit();
    }
    bool suspended = StrictSuspend(t, closeTime);
    if (suspended) {
        EndSuspended(t, INFINITE);
        DeleteTask(id);
        CloseHandle(thread);
    } else {
        UnlockNode(t);
    }
    *ok = suspended;
}

// The task's own code is stopped wherever it is; a span of the kernel's is
// let run to its end first. The call returns once the thread is gone.
extern "C" void __stdcall Kernel_cAbortTask(int32_t id) {
    TaskNode* t = SearchTask(id, true);
    HANDLE thread = ThreadOf(t);
    StopForGood(t, noLimit);
    DeleteTask(id);
    CloseHandle(thread);
}

// The tasks are asked to complete and given up to five seconds to do so.
// While they are waited for, tasksCS is free: a task that polls
// cShouldComplete, or whose body returns, needs the table. Each pass walks
// the table afresh. The request is written without the node lock, so that
// a lock left taken by a thread that was ended cannot stop shutdown.
// Then each task that still runs is stopped as cAbortTask stops it, with
// tasksCS free, within a second each (past it, wherever it is); one whose
// node lock stays taken for a second is ended wherever it is. At last every
// node is freed, so that no collection at shutdown (a finalizer's) suspends
// a closed handle.
void KillAll() {
    Enter(tasksCS);
    EachTask([](TaskNode* t) { t->complete = true; });
    Leave(tasksCS);
    for (int pass = 0; pass < killPasses; ++pass) {
        bool running = AnyRunning();
        Sleep(killTime);
        if (!running) break;
    }
    DWORD start = GetTickCount();
    for (;;) {
        bool busy;
        TaskNode* t = LockRunningTask(busy);
        if (!t) {
            if (!busy || GetTickCount() - start >= static_cast<DWORD>(killTime)) break;
            Sleep(1);
            continue;
        }
        HANDLE thread = ThreadOf(t);
        int32_t id = t->id;
        StopForGood(t, killTime);
        DeleteTask(id);
        CloseHandle(thread);
    }
    Enter(tasksCS);
    for (TaskNode*& chain : tasks)
        while (TaskNode* t = chain) {
            chain = t->next;
            HANDLE thread = ThreadOf(t);
            if (Running(thread)) TerminateThread(thread, 0);
            CloseHandle(thread);
            GiveBackHeapOf(t);
            HeapFree(GetProcessHeap(), 0, t);
        }
    Leave(tasksCS);
}

}  // namespace vt::kernel
