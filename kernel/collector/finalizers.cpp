// Finalization. A registered object found unreachable by a full collection
// moves from finalizers to the tail of hotFinalizers and survives that
// collection; CallFinalizers takes entries from the head and finalizes
// each once, under Try, after the collection with every thread running.
//
// Threads take the head under listsCS, which the collector holds while it
// appends: a take is atomic against other takes and against collections,
// and the taker holds the object on its stack before it lets go of the
// section, so the object survives a collection that runs while its
// finalizer has yet to start (the entry no longer names it to anyone).
#include "kernel/collector/collector.h"

#include "abi/type.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

extern "C" { FList Kernel_hotFinalizers; }
bool wouldFinalize;

namespace {

using Finalizer = void(__stdcall*)(uint32_t obj);

// The entry taken from the head, or null when the list is empty; held
// receives its object.
FList TakeHead(volatile uint32_t& held) {
    Enter(listsCS);
    FList f = Kernel_hotFinalizers;
    if (f) {
        Kernel_hotFinalizers = f->next;
        held = f->blk + 4;
    }
    Leave(listsCS);
    return f;
}

template <class F>
void ForEachRegistered(F f) {
    for (FList e = Kernel_finalizers; e; e = e->next) f(e);
    for (FList e = Kernel_hotFinalizers; e; e = e->next) f(e);
}

}  // namespace

void MarkFinObj() {
    wouldFinalize = false;
    ForEachRegistered([](FList e) {
        if (!Marked(e->blk)) wouldFinalize = true;
        Mark(e->blk);
    });
}

void CheckFinalizers() {
    FList k = Kernel_hotFinalizers;
    while (k && k->next) k = k->next;
    FList g = nullptr;
    for (FList h = Kernel_finalizers, next; h; h = next) {
        next = h->next;
        if (Marked(h->blk)) {
            g = h;
            continue;
        }
        (g ? g->next : Kernel_finalizers) = next;
        (k ? k->next : Kernel_hotFinalizers) = h;
        h->next = nullptr;
        k = h;
    }
    for (FList f = Kernel_hotFinalizers; f; f = f->next) Mark(f->blk);
}

extern "C" void __stdcall ExecFinalizer(int32_t a, int32_t, int32_t) {
    FList f = reinterpret_cast<FList>(a);
    uint32_t obj = f->blk + 4;
    if (f->aiptr) {
        ArrFinalizer(obj);
        return;
    }
    const void* tag = reinterpret_cast<const void*>(TagOf(f->blk));
    if (uint32_t fin = abi::methodSlot(tag, abi::finalizerSlot)) reinterpret_cast<Finalizer>(fin)(obj);
    if (f->iptr) RecFinalizer(obj);
}

void CallFinalizers() {
    volatile uint32_t held = 0;
    while (FList f = TakeHead(held)) Kernel_Try(ExecFinalizer, reinterpret_cast<int32_t>(f), 0, 0);
    held = 0;
    wouldFinalize = false;
}

// At shutdown only the main thread runs.
void FinalizeAll() {
    CallFinalizers();
    Kernel_hotFinalizers = reinterpret_cast<FList>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&Kernel_finalizers), 0));
    CallFinalizers();
}

extern "C" bool __stdcall Kernel_WouldFinalize() { return wouldFinalize; }

}  // namespace vt::kernel
