// Waits that a freezer need not suspend. A kernel thread that waits for
// another (for the suspension word, for a task to leave the kernel's spans,
// in a sleep) holds nothing it has not already counted and touches no block
// while it waits. It parks: the registers of its callers are saved in the
// frame of the wait, whose lowest word it publishes, and a freezer holds it
// parked instead of suspending it, while the collector scans its stack from
// that word. It leaves the wait only when no freezer holds it.
//
// Suspending such a thread costs round trips to the platform's server, and
// under load the platform at times never finished suspending a thread that
// spun on zero-length sleeps or waits: the freezer then waited for ever.
#pragma once
#include <windows.h>

#include <cstdint>

#include "kernel/locks/tls.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

// A thread's parking place: in its task's node, or static for the main
// thread, so that a freezer may read it however far the thread has got.
struct Parking {
    enum : LONG { running = 0, parked = 1, held = 2 };
    volatile LONG state;
    uint32_t sp;  // the lowest word of the parked frame, while parked or held
};

extern Parking mainParking;

// Yields a held thread makes before it sleeps: about as long as a short
// collection on an idle processor. Sleeping, it goes on up to a
// millisecond after the thaw, while it spins beside the freezer's
// collection no longer than that.
constexpr int heldYields = 1000;

// Ends a thread's parking, once no freezer holds it; a parking already
// ended (a thread sent from its wait to its exit, then unwound) stays so.
// A held thread waits without a call to the platform's server: an event
// that the freezer reset and set cost it two round trips to the server in
// every freeze, the largest share of a freeze that suspended no thread.
inline void Unpark(Parking* p) {
    for (int tries = 0; InterlockedCompareExchange(&p->state, Parking::running, Parking::parked) == Parking::held; ++tries)
        Sleep(tries < heldYields ? 0 : 1);
}

// On the thread's exception chain while it is parked: a trap that unwinds
// through the wait ends the parking as the wait's end does, so that no
// freezer takes the running thread for a parked one.
struct ParkingFrame {
    ExceptionRegistration link;  // first: the handler finds the frame at the registration's address
    Parking* parking;

    static EXCEPTION_DISPOSITION __cdecl Unwound(EXCEPTION_RECORD* rec, void* frame, CONTEXT*, void*);
};

// Runs wait() parked. Nested waits run in the outer one's parking.
template <class Wait>
[[gnu::noinline]] void Parked(Wait wait) {
    ThreadRecordBlock* b = CurrentBlock();
    Parking* p = b ? b->parking : nullptr;
    if (!p || p->state != Parking::running) {
        wait();
        return;
    }
    __builtin_unwind_init();
    ParkingFrame frame{{CurrentExceptionChain(), reinterpret_cast<void*>(&ParkingFrame::Unwound)}, p};
    SetExceptionChain(&frame.link);
    p->sp = reinterpret_cast<uint32_t>(&frame);
    InterlockedExchange(&p->state, Parking::parked);
    wait();
    Unpark(p);
    SetExceptionChain(frame.link.prev);
}

// The freezer's side: holds a parked thread where it waits; false if the
// thread is not parked and must be suspended.
inline bool HoldParked(Parking* p) {
    return p && InterlockedCompareExchange(&p->state, Parking::held, Parking::parked) == Parking::parked;
}
// Lets a held thread go; false if it was not held (and was suspended).
inline bool ReleaseHeld(Parking* p) {
    return p && InterlockedCompareExchange(&p->state, Parking::parked, Parking::held) == Parking::held;
}

}  // namespace vt::kernel
