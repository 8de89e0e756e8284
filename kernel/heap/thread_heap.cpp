// The threads' records: made once, taken again by later threads, never
// freed, so that a closer or a reader walks them without a lock.
#include "kernel/heap/thread_heap.h"

#include "heap.h"
#include "kernel/heap/block_starts.h"
#include "kernel/locks/gate.h"

namespace vt::kernel {

ThreadHeap* volatile threadHeaps;
DWORD heapSlot = TLS_OUT_OF_INDEXES;

namespace {

ThreadHeap* NewRecord() {
    void* mem = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadHeap) + alignof(ThreadHeap) - 1);
    if (!mem) return nullptr;
    auto* h = reinterpret_cast<ThreadHeap*>((reinterpret_cast<uint32_t>(mem) + alignof(ThreadHeap) - 1) & ~(alignof(ThreadHeap) - 1));
    h->owner = GetCurrentThreadId();
    LONG head;
    do {
        head = reinterpret_cast<LONG>(threadHeaps);
        h->next = reinterpret_cast<ThreadHeap*>(head);
    } while (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&threadHeaps), reinterpret_cast<LONG>(h), head) != head);
    return h;
}

void GiveBackCaches(ThreadHeap* h) {
    for (int i = 0; i < cachedLists; ++i) {
        FreeDesc* chain = h->cache[i];
        if (!chain) continue;
        h->cache[i] = nullptr;
        FreeDesc* last = chain;
        while (last->next) last = last->next;
        LockList(i);
        last->next = free[i].value;
        free[i].value = chain;
        UnlockList(i);
    }
}

// Counted at the gate of the calling thread, so that no closer takes the
// caches meanwhile and none finds a spin word held by a frozen thread.
void Fold(ThreadHeap* h, ThreadHeap* own) {
    PassGate(own);
    GiveBackCaches(h);
    InterlockedExchangeAdd(&allocated, h->allocated);
    h->allocated = 0;
    LeaveGate(own);
}

}  // namespace

void InitHeapSlot() {
    DWORD slot = TlsAlloc();
    if (slot < directSlots) heapSlot = slot;
    else if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

ThreadHeap* AttachThreadHeap() {
    if (heapSlot >= directSlots) return nullptr;
    DWORD self = GetCurrentThreadId();
    ThreadHeap* h = threadHeaps;
    while (h && !(h->owner == 0 && InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&h->owner), self, 0) == 0)) h = h->next;
    if (!h) h = NewRecord();
    if (h) TlsSetValue(heapSlot, h);
    return h;
}

void DetachThreadHeap() {
    ThreadHeap* h = OwnHeap();
    if (!h) return;
    Fold(h, h);
    TlsSetValue(heapSlot, nullptr);
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&h->owner), 0);
}

void ReleaseThreadHeap(ThreadHeap* h) {
    if (!h || h->entered != 0) return;
    Fold(h, OwnHeap());
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&h->owner), 0);
}

void EmptyCaches() {
    for (ThreadHeap* h = threadHeaps; h; h = h->next) GiveBackCaches(h);
}

void ResetThreadHeaps() {
    for (ThreadHeap* h = threadHeaps; h; h = h->next) {
        for (FreeDesc*& c : h->cache) c = nullptr;
        h->allocated = 0;
    }
}

LONG AllocatedSum() {
    LONG sum = allocated;
    for (ThreadHeap* h = threadHeaps; h; h = h->next) sum += *static_cast<volatile LONG*>(&h->allocated);
    return sum;
}

// A block of the exact-size list is taken with up to cacheFill - 1 more of
// its neighbours there; after a sweep those lists are mostly empty, and the
// first larger block found is cut into up to cacheFill blocks, the rest of
// it going back to the lists. From list 7 that is a block of a whole fill
// if there is one: the smallest block that fits would serve a refill with
// a block or two, scattered over the heap.
FreeDesc* FillCache(ThreadHeap* h, int i, int32_t tsize) {
    int32_t s = tsize - 4;
    LockList(i);
    FreeDesc* b = free[i].value;
    if (b != sentinel) {
        FreeDesc* last = b;
        CheckTaken(b, i);
        for (int n = 1; n < cacheFill && last->next != sentinel; ++n) {
            last = last->next;
            CheckTaken(last, i);
        }
        free[i].value = last->next;
        UnlockList(i);
        last->next = nullptr;
        h->cache[i] = b->next;
        CountShared(&HeapCounters::cacheRefills);
        return b;
    }
    b = SearchFreeLists(i, s, cacheFill * tsize - 4);
    if (!b) return nullptr;
    CountShared(&HeapCounters::cacheCuts);
    int32_t length = b->size + 4;
    int n = length / tsize < cacheFill ? length / tsize : cacheFill;
    auto* p = reinterpret_cast<uint8_t*>(b);
    bool rest = length > n * tsize;
    // The rest starts where a next block would: one pass notes its start with theirs.
    NoteBlockStarts(reinterpret_cast<uint32_t>(p + tsize), rest ? n : n - 1, static_cast<uint32_t>(tsize));
    if (rest) {
        CountShared(&HeapCounters::splitRests);
        Insert(reinterpret_cast<FreeDesc*>(p + n * tsize), length - n * tsize);
    }
    FreeDesc* chain = nullptr;
    for (int k = n - 1; k >= 1; --k) {
        auto* c = reinterpret_cast<FreeDesc*>(p + k * tsize);
        c->size = s;
        c->tag = reinterpret_cast<uint32_t>(&c->size);
        c->next = chain;
        chain = c;
    }
    b->size = s;
    h->cache[i] = chain;
    return b;
}

}  // namespace vt::kernel
