// Priorities, state, the completion protocol, sleeping, trapping, dumping,
// enumerating and waiting. Results are read under the node lock and written
// to the caller's variables after it is released; a bad argument traps
// before the lock is taken.
#include "kernel/locks/c_locks.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/spans.h"
#include "kernel/locks/suspend.h"
#include "kernel/locks/tls.h"
#include "kernel/tasks/task_api.h"
#include "kernel/tasks/task_stop.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"
#include "kernel/traps/trap_hooks.h"
#include "kernel/traps/trap_thread.h"
#include "kernel/traps/trap_viewer.h"

namespace vt::kernel {

namespace {

constexpr int invalidCase = 130;
constexpr int32_t dumpTime = 5000;

int WinApiPrior(int32_t level) {
    constexpr int priorities[] = {THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                                  THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                  THREAD_PRIORITY_TIME_CRITICAL};
    if (level < decl::Kernel::priorIdle || level > decl::Kernel::priorTimeCritical) Trap<invalidCase>();
    return priorities[level - decl::Kernel::priorIdle];
}

void __stdcall ViewTry(int32_t, int32_t, int32_t) {
    Handler viewer = trapViewer;
    if (viewer) viewer();
    else DefaultTrapViewer();
}

}  // namespace

extern "C" void __stdcall Kernel_cSetPriority(int32_t id, int32_t level) {
    int priority = WinApiPrior(level);
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    t->prior = level;
    SetThreadPriority(ThreadOf(t), priority);
    UnlockNode(t);
}

extern "C" int32_t __stdcall Kernel_cTaskPriority(int32_t id) {
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    int32_t prior = t->prior;
    UnlockNode(t);
    return prior;
}

extern "C" uint32_t __stdcall Kernel_cTaskState(int32_t id) {
    TaskNode* t = SearchTask(id, false);
    if (!t) return Bit(decl::Kernel::taskClosed);
    uint32_t state = t->state | (t->sleeping > 0 ? Bit(decl::Kernel::taskSleep) : 0);
    UnlockNode(t);
    return state;
}

extern "C" void __stdcall Kernel_cCompleteTask(int32_t id) {
    TaskNode* t = SearchTask(id, true);
    t->complete = true;
    UnlockNode(t);
}

extern "C" bool __stdcall Kernel_cShouldComplete(int32_t id) {
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    if (self) {
        DWORD now = GetTickCount();
        DWORD delta = now - t->lastRespond;
        if (delta > t->maxRespond) t->maxRespond = delta;
        t->lastRespond = now;
    }
    bool complete = t->complete;
    UnlockNode(t);
    return complete;
}

extern "C" bool __stdcall Kernel_cSweeped(int32_t id) {
    bool self;
    TaskNode* t = SearchTaskSelf(id, true, self);
    bool sweeped = t->sweeped;
    UnlockNode(t);
    return sweeped;
}

extern "C" void __stdcall Kernel_cTaskRespond(int32_t id, int32_t* respondTime) {
    TaskNode* t = SearchTask(id, true);
    DWORD respond = 0;
    if (!(t->state & (Bit(decl::Kernel::taskSuspended) | Bit(decl::Kernel::taskCompleted) | Bit(decl::Kernel::taskTrapped)))) {
        DWORD since = GetTickCount() - t->lastRespond;
        respond = since > t->maxRespond ? since : t->maxRespond;
    }
    UnlockNode(t);
    *respondTime = static_cast<int32_t>(respond);
}

extern "C" void __stdcall Kernel_cTrapTask(int32_t id) {
    TaskNode* t = SearchTask(id, true);
    HANDLE thread = ThreadOf(t);
    if (Running(thread)) {
        if (t->sleeping > 0) t->trapRequest = true;
        else TrapThread(thread);
    }
    UnlockNode(t);
}

// The viewer runs under Try: one that traps must not leave the node locked
// or the task suspended. The task is held outside the kernel's spans, so
// that a viewer that allocates or collects does not wait for it; one that
// stays inside for the dump time is shown where it is.
extern "C" void __stdcall Kernel_cDumpTask(int32_t id) {
    TaskNode* t = SearchTask(id, false);
    if (!t) return;
    HANDLE thread = ThreadOf(t);
    SuspendOutsideSpans(t, dumpTime);
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (Running(thread) && GetThreadContext(thread, &ctx)) {
        abi::TLS& r = ThreadRecord();
        r.err = trap::interrupt;
        r.pc = static_cast<int32_t>(ctx.Eip);
        r.sp = static_cast<int32_t>(ctx.Esp);
        r.fp = static_cast<int32_t>(ctx.Ebp);
        r.stack = t->stackTop;
        Kernel_err = r.err;
        Kernel_pc = r.pc;
        Kernel_sp = r.sp;
        Kernel_fp = r.fp;
        Kernel_stack = r.stack;
        Kernel_Try(ViewTry, 0, 0, 0);
    }
    ResumeThread(thread);
    UnlockNode(t);
}

// A task reaches its own node through its record, without tasksCS: a poller
// that wakes while a collection holds the sections stays parked instead of
// waiting for tasksCS, where the freezer would have to suspend it.
extern "C" void __stdcall Kernel_cSleep(int32_t time) {
    ThreadRecordBlock* b = CurrentBlock();
    TaskNode* t = b ? b->node : nullptr;
    if (!t) {
        ParkedSleep(static_cast<DWORD>(time));
        return;
    }
    LockNode(t);
    t->trapRequest = false;
    InterlockedIncrement(&t->sleeping);
    UnlockNode(t);
    ParkedSleep(static_cast<DWORD>(time));
    LockNode(t);
    InterlockedDecrement(&t->sleeping);
    bool trapRequested = t->trapRequest;
    UnlockNode(t);
    if (trapRequested) Trap<trap::internalFailure>();
}

extern "C" void __stdcall Kernel_cTurn() { Sleep(0); }

// The array is written once before tasksCS is taken, so that a bad one traps
// with the table free.
extern "C" void __stdcall Kernel_cEnumRunningTasks(int32_t* n, int32_t* list, int32_t listLength) {
    *n = 0;
    for (int32_t i = 0; i < listLength; ++i) list[i] = 0;
    int32_t count = 0;
    Enter(tasksCS);
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next) {
            if (count < listLength) list[count] = t->id;
            ++count;
        }
    Leave(tasksCS);
    *n = count;
}

extern "C" void __stdcall Kernel_cGetTaskStack(int32_t id, int32_t* base, int32_t* fp, int32_t* sp) {
    TaskNode* t = nullptr;
    HANDLE thread = mainThread;
    bool own = GetCurrentThreadId() == mainThreadId;
    if (id != 0) {
        t = SearchTaskSelf(id, true, own);
        thread = ThreadOf(t);
    }
    int32_t b = 0, f = 0, s = 0;
    // The main thread runs as long as the process does; its handle is not one to wait on.
    if (own || !t || Running(thread)) {
        b = t ? t->stackTop : mainTLS.record.base;
        if (own) {
            auto* frame = static_cast<int32_t*>(__builtin_frame_address(0));
            f = frame[0];
            s = reinterpret_cast<int32_t>(frame + 2);
        } else {
            CONTEXT ctx;
            if (SuspendStopped(thread, ctx) != static_cast<DWORD>(-1)) {
                f = static_cast<int32_t>(ctx.Ebp);
                s = static_cast<int32_t>(ctx.Esp);
                ResumeThread(thread);
            }
        }
    }
    if (t) UnlockNode(t);
    *base = b;
    *fp = f;
    *sp = s;
}

// Parked: a collection holds the waiting thread where it waits, without a
// suspension (a round trip to the platform's server and a signal each).
extern "C" void __stdcall Kernel_cWaitTaskComplete(int32_t id, int32_t timeMs) {
    ParkedWait(reinterpret_cast<HANDLE>(id), timeMs == decl::Kernel::waitInfinite ? INFINITE : static_cast<DWORD>(timeMs));
}

}  // namespace vt::kernel
