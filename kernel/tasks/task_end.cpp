// The end of a task's life: closing at a safe point, aborting anywhere,
// and ending every task at shutdown.
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/tasks/task_api.h"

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

}  // namespace

// The node is locked before tasksCS is entered, so that the wait for a busy
// node happens with the table free. tasksCS is held while the thread is
// stopped, so that it is not stopped inside the table's lock.
extern "C" void __stdcall Kernel_cCloseTask(int32_t id, bool* ok) {
    *ok = false;
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    HANDLE thread = ThreadOf(t);
    Enter(tasksCS);
    if (self) {
        DeleteTask(id);
        Leave(tasksCS);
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
    Leave(tasksCS);
    *ok = suspended;
}

extern "C" void __stdcall Kernel_cAbortTask(int32_t id) {
    TaskNode* t = SearchTask(id, true);
    HANDLE thread = ThreadOf(t);
    Enter(tasksCS);
    TerminateThread(thread, 0);
    DeleteTask(id);
    Leave(tasksCS);
    CloseHandle(thread);
}

// The tasks are asked to complete and given up to five seconds to do so.
// While they are waited for, tasksCS is free: a task that polls
// cShouldComplete, or whose body returns, needs the table. Each pass walks
// the table afresh. The request is written without the node lock, so that
// a lock left taken by a thread that was aborted cannot stop shutdown.
void KillAll() {
    Enter(tasksCS);
    EachTask([](TaskNode* t) { t->complete = true; });
    Leave(tasksCS);
    for (int pass = 0; pass < killPasses; ++pass) {
        bool running = AnyRunning();
        Sleep(killTime);
        if (!running) break;
    }
    Enter(tasksCS);
    EachTask([](TaskNode* t) {
        HANDLE thread = ThreadOf(t);
        if (Running(thread)) {
            StrictSuspend(t, killTime);
            TerminateThread(thread, 0);
        }
        CloseHandle(thread);
    });
    Leave(tasksCS);
}

}  // namespace vt::kernel
