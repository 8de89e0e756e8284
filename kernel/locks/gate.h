// Both sides of the allocation gate, and the weak-pointer list's spin word.
// The gate counts each thread in its heap record (kernel/heap/thread_heap.h):
// the allocator's fast path reaches its own count without a call.
#pragma once
#include <windows.h>

#include "kernel/heap/thread_heap.h"

namespace vt::kernel {

// Threads inside the allocator's fast path count themselves in their
// records or, without one, in newEntered; the gate is closed while
// newGate > 0, and only newGateOwner may pass it then. Changed only by
// interlocked operations (newGateOwner plainly, by the closer, under heapCS).
extern volatile LONG newEntered;
extern volatile LONG newGate;
extern volatile DWORD newGateOwner;

// Spin word of the weak-pointer list: 0 free, 1 held.
extern volatile LONG weaksCS;

// Waits, yielding, until x is 0; reads it by compare-exchange and changes nothing.
void Wait0(volatile LONG& x);

// The count a thread left at the gate: checked kernels, and the tests that
// inline the fast path, end the process when it is below zero.
#ifdef VT_HEAP_CHECKS
void CheckLeft(LONG count);
#else
inline void CheckLeft(LONG) {}
#endif

// Allocator side: counts the caller into the fast path, waiting while the
// gate is closed by another thread than newGateOwner; LeaveGate counts it out.
// The holder of the heap read lock gets trap 20 instead of waiting for itself.
// A thread that task control asked to stop (ThreadHeap::stopFor) waits, parked
// and not counted, at its next pass until it is suspended there.
// Both sit on every allocation's fast path, so the open gate costs no call.
// A thread counts itself in its own record (thread_heap.h), or in newEntered
// when it has none. The count in is a locked instruction on the thread's own
// line, which orders it before the read of newGate against the closer's
// increment of newGate before its scan. The count out is a plain store: only
// the owner writes its count, and the stores before it (the tag) are seen
// first by every processor.
void PassClosedGate();
inline bool StopAsked(ThreadHeap* h) { return h && h->stopFor != 0; }
inline void CountIn(ThreadHeap* h) { InterlockedIncrement(h ? &h->entered : &newEntered); }
inline void CountIn() { CountIn(OwnHeap()); }
inline void PassGate(ThreadHeap* h) {
    CountIn(h);
    if (newGate > 0 || StopAsked(h)) PassClosedGate();
}
inline void PassGate() { PassGate(OwnHeap()); }
inline void LeaveGate(ThreadHeap* h) {
    if (!h) {
        CheckLeft(InterlockedDecrement(&newEntered));
        return;
    }
    asm volatile("" ::: "memory");
    LONG left = h->entered - 1;
    h->entered = left;
    CheckLeft(left);
}
inline void LeaveGate() { LeaveGate(OwnHeap()); }

// Closer side. A closer that must itself allocate passes asOwner; it then
// holds heapCS, which guards newGateOwner. A closer without asOwner lets
// no thread pass, also not the owner of an earlier closing.
void CloseGate(bool asOwner);
void DrainGate();  // waits until no thread is inside the fast path
// Checked kernels end the process unless newEntered and every record's count
// are 0: the state of a drained gate with every other thread frozen.
#ifdef VT_HEAP_CHECKS
void CheckDrained();
#else
inline void CheckDrained() {}
#endif
void OpenGate();
// The threads counted at the gate now: newEntered and every record's count.
LONG GateCount();

// The thread that holds the heap read lock, or 0; written under heapCS.
extern volatile DWORD heapReader;

void TakeWeaks();
void ReleaseWeaks();

}  // namespace vt::kernel
