// Safe suspension: a task's thread is stopped only where it cannot hold a
// kernel or platform lock, in the code of its own module, in cSleep, or
// once it has ended.
#include "kernel/modules/code_owner.h"
#include "kernel/tasks/task_api.h"

namespace vt::kernel {

namespace {

bool InCodeOf(const Module* m, uint32_t pc) { return m && ModuleOfCode(pc) == m; }

bool Sleeping(TaskNode* t) { return InterlockedCompareExchange(&t->sleeping, 0, 0) != 0; }

uint32_t ProgramCounter(HANDLE thread) {
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    return GetThreadContext(thread, &ctx) ? ctx.Eip : 0;
}

// Both threads at normal priority while the target is looked for, so that a
// high-priority caller cannot starve a low-priority target. Each change is a
// call to the platform's server, so a priority already normal is left alone.
class NormalPriorities {
public:
    explicit NormalPriorities(HANDLE target)
        : target_(target), callerPrior_(Normal(GetCurrentThread())), targetPrior_(Normal(target)) {}
    ~NormalPriorities() {
        if (targetPrior_ != THREAD_PRIORITY_NORMAL) SetThreadPriority(target_, targetPrior_);
        if (callerPrior_ != THREAD_PRIORITY_NORMAL) SetThreadPriority(GetCurrentThread(), callerPrior_);
    }

private:
    static int Normal(HANDLE thread) {
        int prior = GetThreadPriority(thread);
        if (prior != THREAD_PRIORITY_NORMAL) SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
        return prior;
    }

    HANDLE target_;
    int callerPrior_, targetPrior_;
};

}  // namespace

// The time is measured as an unsigned difference, which stays right when
// the tick count wraps. A thread found at a safe point at once needs no
// change of priorities.
bool StrictSuspend(TaskNode* t, int32_t tryTime) {
    HANDLE thread = ThreadOf(t);
    DWORD previous = SuspendThread(thread);
    if (previous == static_cast<DWORD>(-1)) return !Running(thread);
    if (Sleeping(t) || previous != 0) return true;
    uint32_t pc = ProgramCounter(thread);
    if (InCodeOf(t->mod, pc)) return true;
    NormalPriorities normal(thread);
    DWORD start = GetTickCount();
    for (int tries = 0; Running(thread) && !Sleeping(t) && !InCodeOf(t->mod, pc); ++tries) {
        DWORD now = GetTickCount();
        ResumeThread(thread);
        if (now - start >= static_cast<DWORD>(tryTime)) return false;
        for (int i = tries / 4 + 1; i > 0; --i) Sleep(0);
        SuspendThread(thread);
        pc = ProgramCounter(thread);
    }
    return true;
}

extern "C" void __stdcall Kernel_cSuspendTask(int32_t id, bool) {
    TaskNode* t = SearchTask(id, true);
    if (Running(ThreadOf(t)) && StrictSuspend(t, 5000)) t->state |= Bit(decl::Kernel::taskSuspended);
    UnlockNode(t);
}

extern "C" void __stdcall Kernel_cResumeTask(int32_t id) {
    TaskNode* t = SearchTask(id, true);
    HANDLE thread = ThreadOf(t);
    if (Running(thread)) {
        auto previous = static_cast<int32_t>(ResumeThread(thread));
        if (previous <= 1) t->state &= ~Bit(decl::Kernel::taskSuspended);
    }
    t->lastRespond = GetTickCount();
    UnlockNode(t);
}

}  // namespace vt::kernel
