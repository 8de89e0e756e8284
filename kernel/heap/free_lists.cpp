// The eight free lists, each guarded by a spin word; at most one is held at
// a time. List 7 is kept in bins (heap.h), all under its one spin word.
#include "heap.h"
#include "kernel/heap/block_starts.h"
#include "kernel/kernel.h"

namespace vt::kernel {

CacheLine<FreeDesc*> free[exactLists];
CacheLine<volatile LONG> freeCS[freeListCount];
FreeDesc* sentinel;
LargeBins large;

namespace {

void MarkBin(int k, bool holds) {
    uint32_t bit = 1u << (k % 32);
    if (holds) large.nonEmpty[k / 32] |= bit;
    else large.nonEmpty[k / 32] &= ~bit;
}

// The first bin from k on that holds a block, or -1.
int NonEmptyBinFrom(int k) {
    for (int w = k / 32; w < static_cast<int>(sizeof large.nonEmpty / sizeof large.nonEmpty[0]); ++w) {
        uint32_t bits = large.nonEmpty[w];
        if (w == k / 32) bits &= ~0u << (k % 32);
        if (bits) return w * 32 + __builtin_ctz(bits);
    }
    return -1;
}

void Unlink(int k, FreeDesc* prev, FreeDesc* b) {
    if (prev) {
        prev->next = b->next;
    } else {
        large.bin[k] = b->next;
        if (b->next == sentinel) MarkBin(k, false);
    }
}

// List 7 is locked. The first of binSearchSteps blocks of the request's own
// bin that fits, else the head of the next bin that holds a block, else the
// first fit of the rest of its own bin: a block that fits is always found.
FreeDesc* TakeLarge(int32_t s) {
    int k = s + 4 < smallestLarge ? 0 : LargeBinOf(static_cast<uint32_t>(s) + 4);
    FreeDesc* prev = nullptr;
    FreeDesc* b = large.bin[k];
    int64_t steps = 0;
    for (; b->size < s && steps < binSearchSteps; ++steps) {
        prev = b;
        b = b->next;
    }
    if (b->size < s || b == sentinel) {
        int j = k + 1 < largeBinCount ? NonEmptyBinFrom(k + 1) : -1;
        if (j >= 0) {
            k = j;
            prev = nullptr;
            b = large.bin[j];
        } else {
            for (; b->size < s; ++steps) {
                prev = b;
                b = b->next;
            }
        }
    }
    CountLargeSearch(steps);
    if (b == sentinel) return nullptr;
    CheckTaken(b, exactLists + k);
    Unlink(k, prev, b);
    return b;
}

}  // namespace

void PushFree(FreeDesc* b) {
    int list = ListOf(b->size);
    if (list < exactLists) {
        b->next = free[list].value;
        free[list].value = b;
        return;
    }
    int k = list - exactLists;
    b->next = large.bin[k];
    large.bin[k] = b;
    MarkBin(k, true);
}

void EmptyFreeLists() {
    ForEachFreeList([](FreeDesc*& head, int) { head = sentinel; });
    for (uint32_t& w : large.nonEmpty) w = 0;
}

void Insert(FreeDesc* blk, int32_t size) {
    blk->size = size - 4;
    blk->tag = reinterpret_cast<uint32_t>(&blk->size);
    int i = FreeListOf(blk->size);
    LockList(i);
    PushFree(blk);
    UnlockList(i);
}

void InsertRest(FreeDesc* rest, int32_t size) {
    CountShared(&HeapCounters::splitRests);
    NoteBlockStart(reinterpret_cast<uint32_t>(rest));
    Insert(rest, size);
}

// Empty exact-size lists are passed over without their spin words: a block
// put on one meanwhile is only missed, and a larger block split instead.
// After a sweep every small request is served by splitting, past empty
// lists. A list seen holding a block may be empty once its spin word is
// taken, as another thread took the block; the search goes on above it, or
// a miss would collect while larger blocks wait on the lists.
FreeDesc* SearchFreeLists(int i, int32_t s, int32_t preferred) {
    while (i < largeList && free[i].value == sentinel) {
        UnlockList(i);
        do ++i;
        while (i < largeList && free[i].value == sentinel);
        LockList(i);
    }
    FreeDesc* b;
    if (i == largeList) {
        b = preferred > s ? TakeLarge(preferred) : nullptr;
        if (!b) b = TakeLarge(s);
    } else {
        b = free[i].value;
        CheckTaken(b, i);
        free[i].value = b->next;
    }
    UnlockList(i);
    return b;
}

void ReturnBlock(FreeDesc* b, int32_t length) {
    ThreadHeap* h = OwnHeap();
    PassGate(h);
    Insert(b, length);
    InterlockedExchangeAdd(&returnedSinceSweep, length);
    if (h) h->allocated -= length;
    else InterlockedExchangeAdd(&allocated, -length);
    LeaveGate(h);
}

// The block ending at limit is the last of the heap's area: it is looked
// for only when the heap grows.
FreeDesc* LastBlock(uint32_t limit) {
    auto endsAtLimit = [limit](const FreeDesc* b) { return reinterpret_cast<uint32_t>(b) + b->size + 4 == limit; };
    for (int i = 0; i < exactLists; ++i) {
        LockList(i);
        FreeDesc* prev = nullptr;
        for (FreeDesc* b = free[i].value; b != sentinel; prev = b, b = b->next) {
            if (endsAtLimit(b)) {
                (prev ? prev->next : free[i].value) = b->next;
                UnlockList(i);
                return b;
            }
        }
        UnlockList(i);
    }
    LockList(largeList);
    for (int k = NonEmptyBinFrom(0); k >= 0; k = k + 1 < largeBinCount ? NonEmptyBinFrom(k + 1) : -1) {
        FreeDesc* prev = nullptr;
        for (FreeDesc* b = large.bin[k]; b != sentinel; prev = b, b = b->next) {
            if (endsAtLimit(b)) {
                Unlink(k, prev, b);
                UnlockList(largeList);
                return b;
            }
        }
    }
    UnlockList(largeList);
    return nullptr;
}

#ifdef VT_HEAP_CHECKS
namespace {

void Write(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, lstrlenA(text), &written, nullptr);
}

[[noreturn]] void Broken(const char* what) { HeapBroken("a block taken off a free list", what); }

}  // namespace

void HeapBroken(const char* subject, const char* what) {
    Write("heap broken: ");
    Write(subject);
    Write(" ");
    Write(what);
    Write("\n");
    TerminateProcess(GetCurrentProcess(), 3);
    __builtin_unreachable();
}

void CheckTaken(const FreeDesc* b, int list) {
    if (b == sentinel) Broken("is the sentinel");
    uint32_t a = reinterpret_cast<uint32_t>(b);
    if (b->tag != reinterpret_cast<uint32_t>(&b->size)) Broken("has no free tag");
    if (b->size < 12 || (b->size + 4) % blockUnit != 0) Broken("has a size that is no whole block");
    if (ListOf(b->size) != list) Broken("has the size of another list");
    for (Cluster c = root; c; c = c->next) {
        uint32_t area = BlockArea(c), end = AreaEnd(c);
        if (a >= area && a < end) {
            if (a + static_cast<uint32_t>(b->size) + 4 > end) Broken("ends beyond its cluster");
            return;
        }
    }
    Broken("lies in no cluster");
}
#endif

}  // namespace vt::kernel
