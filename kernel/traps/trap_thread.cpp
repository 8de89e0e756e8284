#include "kernel/traps/trap_thread.h"

#include "kernel/locks/suspend.h"
#include "kernel/modules/code_owner.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

namespace {

constexpr DWORD searchTime = 1000;
// How long an interrupted thread is given to take its single step: it has
// to be scheduled, and the platform's dispatch takes longer than one yield.
constexpr DWORD stepTime = 200;
constexpr DWORD trapFlag = 0x100;

}  // namespace

Module* InterruptibleModule(uint32_t pc) {
    Module* m = ModuleOfCode(pc);
    return m != &Kernel_desc ? m : nullptr;
}

void TrapThread(HANDLE t) {
    DWORD start = GetTickCount();
    bool taken;
    do {
        CONTEXT ctx;
        bool found = SuspendStopped(t, ctx) != static_cast<DWORD>(-1) && ctx.Eip && InterruptibleModule(ctx.Eip);
        LONG takenBefore = interruptsTaken;
        if (found) {
            interrupted = true;
            ctx.EFlags |= trapFlag;
            SetThreadContext(t, &ctx);
        }
        ResumeThread(t);
        // Suspended again at once, a thread outside module code may never
        // get through the platform's code it is in (a new thread's start).
        Sleep(found ? 0 : 1);
        for (DWORD stepStart = GetTickCount(); found && interruptsTaken == takenBefore && GetTickCount() - stepStart < stepTime;)
            Sleep(0);
        // A thread not scheduled within the step time has not taken its
        // step; it is looked for again until the second is over.
        taken = interruptsTaken != takenBefore;
        interrupted = false;
    } while (!taken && GetTickCount() - start <= searchTime);
}

extern "C" void __stdcall Kernel_MainBreak() { TrapThread(mainThread); }

}  // namespace vt::kernel
