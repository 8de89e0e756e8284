// Suspending a task's thread where that is safe, and ending it for good.
// A thread holds nothing another thread waits for when it is in none of
// the kernel's spans and not counted at the allocation gate (spans.h);
// StrictSuspend also wants it parked or in the code of its native module
// or of the Kernel, and not in the platform's, where it may hold the
// platform's locks.
#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/spans.h"
#include "kernel/locks/suspend.h"
#include "kernel/modules/code_owner.h"
#include "kernel/tasks/task_api.h"
#include "kernel/tasks/task_stop.h"

namespace vt::kernel {

namespace {

constexpr int maxYields = 16;

bool CountedAtGate(const TaskNode* t) {
    ThreadHeap* h = t->heap;
    return h ? h->entered != 0 : InterlockedCompareExchange(&newEntered, 0, 0) != 0;
}

// Sure while t's thread is suspended; while it runs, a hint of when to look.
bool OutsideSpans(const TaskNode* t) {
    ThreadRecordBlock* b = t->record;
    return b && b->inside == 0 && !CountedAtGate(t);
}

bool AtSafePoint(const TaskNode* t, uint32_t pc) {
    if (!OutsideSpans(t)) return false;
    if (t->record->parked != 0) return true;
    Module* m = ModuleOfCode(pc);
    return m && (m == t->mod || m == &Kernel_desc);
}

bool Over(DWORD start, int32_t tryTime) {
    return tryTime != noLimit && GetTickCount() - start >= static_cast<DWORD>(tryTime);
}

bool Allows(Place place, const TaskNode* t, uint32_t pc) {
    return place == Place::outsideSpans ? OutsideSpans(t) : AtSafePoint(t, pc);
}

// Both threads at normal priority while the target is looked for, so that a
// high-priority caller cannot starve a low-priority target; set only once a
// first look after asking it to stop has missed. Each change is a call to
// the platform's server, so a priority already normal is left alone.
class NormalPriorities {
public:
    explicit NormalPriorities(HANDLE target) : target_(target) {}
    void Apply() {
        if (applied_) return;
        applied_ = true;
        callerPrior_ = Normal(GetCurrentThread());
        targetPrior_ = Normal(target_);
    }
    ~NormalPriorities() {
        if (!applied_) return;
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
    bool applied_ = false;
    int callerPrior_ = THREAD_PRIORITY_NORMAL, targetPrior_ = THREAD_PRIORITY_NORMAL;
};

// Sends the suspended thread to LeaveCLocksAndExit, on its own stack below
// where it stands; nothing is written there before the thread runs.
bool SendToExit(HANDLE thread) {
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &ctx)) return false;
    ctx.Esp = (ctx.Esp - 64) & ~15u;
    ctx.Eip = reinterpret_cast<DWORD>(&LeaveCLocksAndExit);
    return SetThreadContext(thread, &ctx);
}

// Asks t's thread to stop at its next pass of the allocation gate, where it
// waits parked outside the spans (kernel/locks/gate.cpp), for as long as it
// is looked for: a thread that allocates all the time is counted at the gate
// nearly always, and under load the looks alone seldom caught it outside.
// Asked again while it is looked for until the thread has its heap record (a
// task just started may not have it yet); another asker's request is left as it is.
class StopRequest {
public:
    explicit StopRequest(const TaskNode* t) : t_(t) {}
    void Ask() {
        if (h_ || !(h_ = t_->heap)) return;
        mine_ = InterlockedCompareExchange(Word(), static_cast<LONG>(t_->uid), 0) == 0;
    }
    ~StopRequest() {
        if (mine_) InterlockedCompareExchange(Word(), 0, static_cast<LONG>(t_->uid));
    }

private:
    volatile LONG* Word() { return reinterpret_cast<volatile LONG*>(&h_->stopFor); }

    const TaskNode* t_;
    ThreadHeap* h_ = nullptr;
    bool mine_ = false;
};

}  // namespace

// The time is measured as an unsigned difference, which stays right when
// the tick count wraps. A thread found at its place at once, or stopped at
// the gate at the first look after that, needs no change of priorities.
// Between looks the thread runs until its counts say it is out of the
// spans: suspended again at once, a thread that is inside one (a
// collection, say) would hardly get on.
bool SuspendAt(TaskNode* t, Place place, int32_t tryTime) {
    HANDLE thread = ThreadOf(t);
    CONTEXT ctx;
    if (SuspendStopped(thread, ctx) == static_cast<DWORD>(-1)) return !Running(thread);
    if (!Running(thread) || Allows(place, t, ctx.Eip)) return true;
    NormalPriorities normal(thread);
    StopRequest stop(t);
    DWORD start = GetTickCount();
    for (int tries = 0;; ++tries) {
        if (tries > 0) normal.Apply();
        stop.Ask();
        ResumeThread(thread);
        Parked([&] {
            for (int i = tries / 4 + 1 < maxYields ? tries / 4 + 1 : maxYields; i > 0; --i) Sleep(0);
            while (!OutsideSpans(t) && !Over(start, tryTime) && Running(thread)) {
                stop.Ask();
                Sleep(0);
            }
        });
        if (Over(start, tryTime)) return false;
        SuspendStopped(thread, ctx);
        if (!Running(thread) || Allows(place, t, ctx.Eip)) return true;
    }
}

bool StrictSuspend(TaskNode* t, int32_t tryTime) { return SuspendAt(t, Place::safePoint, tryTime); }

// A thread stopped where it parked is no longer parked once it is ended: a
// freezer would hold it and the collector read its stack from the parked
// frame, which the platform may have freed with the thread.
void EndSuspended(TaskNode* t, DWORD waitTime) {
    HANDLE thread = ThreadOf(t);
    ThreadRecordBlock* b = t->record;
    Unpark(&t->parking);
    bool sent = Running(thread) && b && b->record.lockCount > 0 && SendToExit(thread);
    if (!sent) TerminateThread(thread, 0);
    while (static_cast<int32_t>(ResumeThread(thread)) > 1) continue;
    if (WaitForSingleObject(thread, waitTime) != WAIT_OBJECT_0 && sent) TerminateThread(thread, 0);
    WaitForSingleObject(thread, waitTime);
}

void SuspendOutsideSpans(TaskNode* t, int32_t tryTime) {
    if (SuspendAt(t, Place::outsideSpans, tryTime)) return;
    CONTEXT ctx;
    SuspendStopped(ThreadOf(t), ctx);
}

// A thread held in its module's or the Kernel's code holds none of the
// platform's own locks, so ending it or sending it to LeaveCLocksAndExit
// leaves the process sound; one that stays in the platform's code (a wait,
// a DLL call) is held outside the kernel's spans once safePointTime is over.
constexpr int32_t safePointTime = 500;

void StopForGood(TaskNode* t, int32_t tryTime) {
    int32_t first = tryTime == noLimit || tryTime > safePointTime ? safePointTime : tryTime;
    if (!SuspendAt(t, Place::safePoint, first)) SuspendOutsideSpans(t, tryTime == noLimit ? noLimit : tryTime - first);
    EndSuspended(t, tryTime == noLimit ? INFINITE : static_cast<DWORD>(tryTime));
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
