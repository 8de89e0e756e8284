// The eight free lists, each guarded by a spin word; at most one is held at a time.
#include "heap.h"
#include "kernel/kernel.h"

namespace vt::kernel {

CacheLine<FreeDesc*> free[freeListCount];
CacheLine<volatile LONG> freeCS[freeListCount];
FreeDesc* sentinel;

void Insert(FreeDesc* blk, int32_t size) {
    blk->size = size - 4;
    blk->tag = reinterpret_cast<uint32_t>(&blk->size);
    int i = FreeListOf(blk->size);
    LockList(i);
    blk->next = free[i].value;
    free[i].value = blk;
    UnlockList(i);
}

// Empty lists are passed over without their spin words: a block put on
// one meanwhile is only missed, and a larger block split instead. After a
// sweep every small request is served by splitting, past empty lists. A
// list seen holding a block may be empty once its spin word is taken, as
// another thread took the block; the search goes on above it, or a miss
// would collect while larger blocks wait on the lists.
FreeDesc* SearchFreeLists(int i, int32_t s) {
    while (i < freeListCount - 1 && free[i].value == sentinel) {
        UnlockList(i);
        do ++i;
        while (i < freeListCount - 1 && free[i].value == sentinel);
        LockList(i);
    }
    FreeDesc* prev = nullptr;
    FreeDesc* b = free[i].value;
    int64_t steps = 0;
    while (b->size < s) {
        prev = b;
        b = b->next;
        ++steps;
    }
    CountLargeSearch(steps);
    if (b == sentinel) b = nullptr;
    else if (prev) prev->next = b->next;
    else free[i].value = b->next;
    UnlockList(i);
    return b;
}

void ReturnBlock(FreeDesc* b, int32_t length) {
    ThreadHeap* h = OwnHeap();
    PassGate(h);
    Insert(b, length);
    if (h) h->allocated -= length;
    else InterlockedExchangeAdd(&allocated, -length);
    LeaveGate(h);
}

FreeDesc* LastBlock(uint32_t limit) {
    FreeDesc* found = nullptr;
    for (int i = 0; i < freeListCount && !found; ++i) {
        LockList(i);
        FreeDesc* prev = nullptr;
        for (FreeDesc* b = free[i].value; b != sentinel; prev = b, b = b->next) {
            if (reinterpret_cast<uint32_t>(b) + b->size + 4 == limit) {
                if (prev) prev->next = b->next;
                else free[i].value = b->next;
                found = b;
                break;
            }
        }
        UnlockList(i);
    }
    return found;
}

}  // namespace vt::kernel
