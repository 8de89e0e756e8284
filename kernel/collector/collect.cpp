// The collector's entries: a collection runs in the thread that asks for it,
// with the exclusive lock held (every kernel lock, the gate closed and
// drained, every other kernel thread frozen), and finalizers run before and
// after, never while others are frozen.
//
// The holder of the exclusive lock collects without taking it again (it is
// not re-entrant): the allocator's slow path of such a thread, or its own
// call of Collect, goes straight to the body and leaves the finalizers
// pending for a later collection.
#include "kernel/collector/collector.h"

#include "kernel/collector/module_references.h"
#include "kernel/heap/block_starts.h"
#include "kernel/heap/counters.h"
#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"

namespace vt::kernel {

namespace {

void MarkAll(bool full) {
    collection.rootsLost = false;
    MarkGlobals();
    MarkLocals(false);
    SweepTasks();
    MarkLocals(true);
    if (collection.rootsLost) return;
    SweepWeaks();
    if (full) CheckFinalizers();
    else MarkFinObj();
    SweepWeakPointers();
}

// saved: where this thread's callee-saved registers were kept, set only
// once this thread holds the lock, as another collector waiting for it sets
// its own.
void Body(bool full, uint32_t saved) {
    collection.ownFrames = saved;
    collection.self = GetCurrentThreadId();
    Cluster last = root;
    while (last->next) last = last->next;
    collection.heapMin = reinterpret_cast<uint32_t>(root);
    collection.heapMax = reinterpret_cast<uint32_t>(last) + static_cast<uint32_t>(last->size);
    bool moduleScan = full && BeginModuleScan();
    // The checked kernel's test of the index the marking relies on, and of
    // what the sweep left of it.
    CheckBlockStarts();
    int64_t start = CounterTicks();
    MarkAll(full);
    int64_t marked = CounterTicks();
    Sweep(full, collection.rootsLost);
    Count(&HeapCounters::markTicks, marked - start);
    Count(&HeapCounters::sweepTicks, CounterTicks() - marked);
    CheckBlockStarts();
    if (moduleScan) FinishModuleScan(!collection.rootsLost);
    lastCollect = static_cast<int32_t>(GetTickCount());
    InterlockedIncrement(&collectionsDone);
}

// A frame of its own below the callee-saved registers of every caller: a
// caller may hold its only reference to an object in EBX, ESI, EDI or EBP.
// The scan of this thread's stack starts at the registers kept here.
[[gnu::noinline]] void Exclusively(bool full, bool locked, CollectCause cause) {
    uint32_t saved[4];
    asm volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)" ::"r"(saved)
        : "memory");
    if (locked) {
        CountCause(cause);
        Body(full, reinterpret_cast<uint32_t>(saved));
    } else {
        int64_t start = CounterTicks();
        LockExclusive();
        Count(&HeapCounters::freezes);
        Count(&HeapCounters::freezeTicks, CounterTicks() - start);
        CountCause(cause);
        Body(full, reinterpret_cast<uint32_t>(saved));
        UnlockExclusive();
        ReleaseClusters();
    }
    asm volatile("" ::"r"(saved) : "memory");
}

}  // namespace

// Taking an entry takes listsCS: no section after it in the order may be held.
bool MayFinalize() { return !Holds(heapCS) && !Holds(trapInfoCS); }

void CollectWithoutFinalizers(CollectCause cause) {
    if (root) Exclusively(true, HoldsExclusiveLock(), cause);
}

void Collect() {
    if (!root) return;
    if (MayFinalize()) CallFinalizers();
    Exclusively(true, HoldsExclusiveLock(), CollectCause::request);
    if (MayFinalize()) CallFinalizers();
}

void FastCollect(CollectCause cause) {
    lastCollect = static_cast<int32_t>(GetTickCount());
    if (root) Exclusively(false, HoldsExclusiveLock(), cause);
}

extern "C" void __stdcall Kernel_Collect() { Collect(); }
extern "C" void __stdcall Kernel_FastCollect() { FastCollect(CollectCause::request); }

}  // namespace vt::kernel
