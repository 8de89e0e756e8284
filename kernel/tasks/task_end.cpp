// The end of a task's life: closing at a safe point, aborting anywhere,
// and ending every task at shutdown.
#include "kernel/locks/locks.h"
#include "kernel/tasks/task_api.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

namespace {

constexpr int32_t closeTime = 5000;
constexpr int32_t killTime = 1000;
constexpr int killPasses = 5;

// Under tasksCS, which the caller entered: the node of id, locked. The
// searches' own traps would leave tasksCS only once.
TaskNode* SearchEntered(int32_t id, bool& self) {
    TaskNode* t = SearchTaskSelf(id, false, self);
    if (!t) {
        LeaveCriticalSection(&tasksCS);
        Trap<trap::badArgument>();
    }
    return t;
}

template <class Visit>
void EachTask(Visit visit) {
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next) visit(t);
}

bool AnyRunning() {
    bool running = false;
    EnterCriticalSection(&tasksCS);
    EachTask([&](TaskNode* t) { running = running || Running(ThreadOf(t)); });
    LeaveCriticalSection(&tasksCS);
    return running;
}

}  // namespace

extern "C" void __stdcall Kernel_cCloseTask(int32_t id, bool* ok) {
    *ok = false;
    EnterCriticalSection(&tasksCS);
    bool self;
    TaskNode* t = SearchEntered(id, self);
    HANDLE thread = ThreadOf(t);
    if (self) {
        DeleteTask(id);
        LeaveCriticalSection(&tasksCS);
        CloseHandle(thread);
        ExitThread(0);
    }
    bool suspended = StrictSuspend(t, closeTime);
    if (suspended) {
        TerminateThread(thread, 0);
        DeleteTask(id);
        CloseHandle(thread);
    } else {
        UnlockNode(t);
    }
    LeaveCriticalSection(&tasksCS);
    *ok = suspended;
}

extern "C" void __stdcall Kernel_cAbortTask(int32_t id) {
    EnterCriticalSection(&tasksCS);
    bool self;
    TaskNode* t = SearchEntered(id, self);
    if (self) {
        UnlockNode(t);
        LeaveCriticalSection(&tasksCS);
        Trap<trap::ownTask>();
    }
    HANDLE thread = ThreadOf(t);
    TerminateThread(thread, 0);
    DeleteTask(id);
    LeaveCriticalSection(&tasksCS);
    CloseHandle(thread);
}

// The tasks are asked to complete and given up to five seconds to do so.
// While they are waited for, tasksCS is free: a task that polls
// cShouldComplete, or whose body returns, needs the table. Each pass walks
// the table afresh. The request is written without the node lock, so that
// a lock left taken by a thread that was aborted cannot stop shutdown.
void KillAll() {
    EnterCriticalSection(&tasksCS);
    EachTask([](TaskNode* t) { t->complete = true; });
    LeaveCriticalSection(&tasksCS);
    for (int pass = 0; pass < killPasses; ++pass) {
        bool running = AnyRunning();
        Sleep(killTime);
        if (!running) break;
    }
    EnterCriticalSection(&tasksCS);
    EachTask([](TaskNode* t) {
        HANDLE thread = ThreadOf(t);
        if (Running(thread)) {
            StrictSuspend(t, killTime);
            TerminateThread(thread, 0);
        }
        CloseHandle(thread);
    });
    LeaveCriticalSection(&tasksCS);
}

}  // namespace vt::kernel
