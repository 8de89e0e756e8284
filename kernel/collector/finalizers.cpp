// Finalization. A registered object found unreachable by a full collection
// moves from finalizers to the tail of hotFinalizers and survives that
// collection; CallFinalizers takes entries from the head and finalizes
// each once, under Try, after the collection with every thread running.
//
// Threads take the head with a compare-exchange of the head and a version
// word together. The collector, which appends while every other thread is
// frozen, raises the version: a thread frozen between reading the head and
// its exchange then fails and reads again, instead of setting the head to
// the next link it read before the append (which would lose the appended
// entries) or to the link of an entry finalized and reused meanwhile.
#include "kernel/collector/collector.h"

#include "abi/type.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

bool wouldFinalize;

union HotList {
    uint64_t word;
    struct {
        FList head;
        uint32_t version;
    } half;
};
static_assert(sizeof(HotList) == 8);

// The traced global hotFinalizers is the head word; the version follows it.
alignas(8) HotList hotList asm("_Kernel_hotFinalizers");

namespace {

using Finalizer = void(__stdcall*)(uint32_t obj);

// The entry taken from the head, or null when the list is empty.
FList TakeHead() {
    HotList seen, next;
    do {
        // The halves one at a time: a torn read fails the exchange.
        seen.half.version = __atomic_load_n(&hotList.half.version, __ATOMIC_ACQUIRE);
        seen.half.head = __atomic_load_n(&hotList.half.head, __ATOMIC_ACQUIRE);
        if (!seen.half.head) return nullptr;
        next.half.head = seen.half.head->next;
        next.half.version = seen.half.version + 1;
    } while (!__atomic_compare_exchange_n(&hotList.word, &seen.word, next.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return seen.half.head;
}

template <class F>
void ForEachRegistered(F f) {
    for (FList e = Kernel_finalizers; e; e = e->next) f(e);
    for (FList e = hotList.half.head; e; e = e->next) f(e);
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
    FList k = hotList.half.head;
    while (k && k->next) k = k->next;
    FList g = nullptr;
    for (FList h = Kernel_finalizers, next; h; h = next) {
        next = h->next;
        if (Marked(h->blk)) {
            g = h;
            continue;
        }
        (g ? g->next : Kernel_finalizers) = next;
        (k ? k->next : hotList.half.head) = h;
        h->next = nullptr;
        k = h;
    }
    ++hotList.half.version;
    for (FList f = hotList.half.head; f; f = f->next) Mark(f->blk);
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
    while (FList f = TakeHead()) Kernel_Try(ExecFinalizer, reinterpret_cast<int32_t>(f), 0, 0);
    wouldFinalize = false;
}

// At shutdown only the main thread runs.
void FinalizeAll() {
    CallFinalizers();
    hotList.half.head = reinterpret_cast<FList>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&Kernel_finalizers), 0));
    ++hotList.half.version;
    CallFinalizers();
}

extern "C" bool __stdcall Kernel_WouldFinalize() { return wouldFinalize; }

}  // namespace vt::kernel
