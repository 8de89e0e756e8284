/*
 * Serialises thread suspension through one spin word, which SuspendStopped holds just long enough
 * for SuspendHeld to stop the thread and read its registers.
 */
#include "kernel/locks/suspend.h"

#include "kernel/locks/lock_order.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/spans.h"

namespace vt::kernel {

namespace {
volatile LONG suspension;
}

void TakeSuspension() {
    CheckOrder(Rank::suspension);
    EnterSpan();
    if (InterlockedCompareExchange(&suspension, 1, 0) == 0) return;
    Parked([] {
        while (InterlockedCompareExchange(&suspension, 1, 0) != 0) Sleep(0);
    });
}

void ReleaseSuspension() {
    // The word is freed before the span is left, so the span covers the whole time it is held.
    InterlockedExchange(&suspension, 0);
    LeaveSpan();
}

DWORD SuspendHeld(HANDLE thread, CONTEXT& ctx) {
    DWORD previous = SuspendThread(thread);
    ctx = CONTEXT{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    // Reading the context is what waits for the stop. If it fails the thread stays suspended, and
    // Eip 0 marks ctx as unusable.
    if (previous != static_cast<DWORD>(-1) && !GetThreadContext(thread, &ctx)) ctx.Eip = 0;
    return previous;
}

DWORD SuspendStopped(HANDLE thread, CONTEXT& ctx) {
    TakeSuspension();
    DWORD previous = SuspendHeld(thread, ctx);
    ReleaseSuspension();
    return previous;
}

}  // namespace vt::kernel
