#include "kernel/locks/gate.h"

#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/spans.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

volatile LONG newEntered;
volatile LONG newGate;
volatile DWORD newGateOwner;
volatile LONG weaksCS;
volatile DWORD heapReader;

// Kept out of PassClosedGate: the collector scans a parked waiter's frames
// conservatively, and inlined there the wait left dead blocks in reach of
// that scan (the heap of image.collector's builders grew threefold).
[[gnu::noinline]] void Wait0(volatile LONG& x) {
    while (InterlockedCompareExchange(&x, 0, 0) != 0) ParkedSleep(0);
}

namespace {

// Longer than any asker looks (StrictSuspend's 5 s): an asker that was ended
// before it took its request back stalls its thread once, not for ever.
constexpr DWORD longestStop = 10000;

// Where a thread that holds no span and is counted only for this pass may
// be suspended: the asker sees it outside the spans, not counted and
// parked. Anywhere else it goes on and is looked for as before. Kept out of
// PassClosedGate for the reason Wait0 is: inlined, it changed the frame that
// the collector scans in every thread waiting at the closed gate.
[[gnu::noinline]] void StopAtGate(ThreadHeap* h) {
    DWORD self = GetCurrentThreadId();
    ThreadRecordBlock* b = OwnBlock();
    if (h->stopFor != self || !b || b->inside != 0 || h->entered != 1) return;
    LeaveGate(h);
    DWORD start = GetTickCount();
    while (h->stopFor == self) {
        if (GetTickCount() - start >= longestStop) {
            InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&h->stopFor), 0, static_cast<LONG>(self));
            break;
        }
        ParkedSleep(1);
    }
    CountIn(h);
}

}  // namespace

// The heap reader is refused before the owner is let through: a thread
// holding the read lock never allocates, also not when it once closed the
// gate as its owner.
void PassClosedGate() {
    if (ThreadHeap* h = OwnHeap(); StopAsked(h)) StopAtGate(h);
    while (newGate > 0) {
        DWORD self = GetCurrentThreadId();
        if (heapReader == self) {
            LeaveGate();
            Trap<trap::badArgument>();
        }
        if (newGateOwner == self) return;
        ThreadHeap* h = OwnHeap();
        LeaveGate(h);
        CheckOrder(Rank::gate);
        Wait0(newGate);
        CountIn(h);
    }
}

// newGateOwner stays as it is when the gate opens; a closer that names no
// owner clears it, so that the last owner does not pass its gate.
void CloseGate(bool asOwner) {
    CheckOrder(Rank::gate);
    InterlockedIncrement(&newGate);
    newGateOwner = asOwner ? GetCurrentThreadId() : 0;
}

// Read after the closer's locked increment of newGate: a thread whose count
// this misses reads the gate closed. Records are never unlinked, so the
// walk needs no lock; one made meanwhile has its count still at 0.
LONG GateCount() {
    LONG n = InterlockedCompareExchange(&newEntered, 0, 0);
    for (ThreadHeap* h = threadHeaps; h; h = h->next) n += h->entered;
    return n;
}

void DrainGate() {
    while (GateCount() != 0) Sleep(0);
}

#ifdef VT_HEAP_CHECKS
void CheckLeft(LONG count) {
    if (count < 0) EndBroken({"gate broken: a thread left the gate more often than it entered"});
}

// Counts that add up to 0 may still be broken: one below zero for another
// above it.
void CheckDrained() {
    bool broken = newEntered != 0;
    for (ThreadHeap* h = threadHeaps; h; h = h->next) broken |= h->entered != 0;
    if (broken) EndBroken({"gate broken: a thread is counted at the gate after the exclusive drain"});
}
#endif

void OpenGate() { InterlockedDecrement(&newGate); }

void TakeWeaks() {
    CheckOrder(Rank::weaks);
    EnterSpan();
    while (InterlockedCompareExchange(&weaksCS, 1, 0) != 0) Sleep(0);
#ifdef VT_LOCK_ORDER_CHECKS
    weaksHolder = GetCurrentThreadId();
#endif
}

void ReleaseWeaks() {
#ifdef VT_LOCK_ORDER_CHECKS
    weaksHolder = 0;
#endif
    InterlockedDecrement(&weaksCS);
    LeaveSpan();
}

}  // namespace vt::kernel
