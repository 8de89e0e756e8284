// The heap: clusters obtained from Windows, cut into blocks of multiples of
// 16 bytes that start at addresses 12 modulo 16 (so the object after a
// block's tag word is 16-byte aligned), and eight free lists: lists 0 to 6
// hold blocks of exactly 16 to 112 bytes, list 7 every larger block, in
// bins by size (LargeBins).
#pragma once
#include <windows.h>
#undef InterlockedCompareExchange

#include <cstdint>

#include "kernel/heap/counters.h"
#include "kernel/heap/thread_heap.h"
#include "kernel/locks/gate.h"
#include "kernel/kernel.h"

namespace vt::kernel {

// A free block. Its tag points at its own size word, so the block length
// rule (descriptor size + 4, rounded up to 16) gives its length too.
struct FreeDesc {
    uint32_t tag;
    int32_t size;  // block length - 4
    FreeDesc* next;
};

struct ClusterDesc {
    int32_t size;  // usable bytes from the cluster's address
    ClusterDesc* next;
    // Reserved-region mode: bytes reserved, the limit of growth.
    // Process-heap mode: the address the process heap returned.
    int32_t reserve;
};
using Cluster = ClusterDesc*;

constexpr int32_t blockUnit = 16;
constexpr int32_t clusterHead = 12;  // blocks start at cluster + 12
constexpr int freeListCount = 8;
constexpr int exactLists = freeListCount - 1;  // lists 0 to 6
constexpr int largeList = freeListCount - 1;   // list 7, its spin word guarding every bin
constexpr int32_t sentinelSize = 0x7FFFFFFF;
// The largest object NewBlock accepts; larger or negative sizes yield NIL
// instead of wrapping around in the block length.
constexpr int32_t maxObjectSize = 0x7FFFFF00;

// The block area of a cluster: from its first block up to where its blocks end.
inline uint32_t BlockArea(Cluster c) { return reinterpret_cast<uint32_t>(c) + clusterHead; }
inline uint32_t AreaEnd(Cluster c) { return BlockArea(c) + static_cast<uint32_t>((c->size - clusterHead) / blockUnit * blockUnit); }

// Each list head and each spin word has a cache line of its own, so that
// threads allocating different sizes do not contend for one line.
template <class T>
struct alignas(64) CacheLine {
    T value;
};
extern CacheLine<FreeDesc*> free[exactLists];
extern CacheLine<volatile LONG> freeCS[freeListCount];
extern FreeDesc* sentinel;

// List 7 in bins, so that a large block is found without walking every
// large block: a bin for each length from 128 to 1008 bytes, whose head
// always fits, then four bins for each power of two, lengths from 2^p
// upwards in steps of 2^(p-2). A request takes the first fit among the
// first few blocks of its own bin, or else the head of the next bin that
// holds a block, which always fits. Each bin ends at the sentinel, and a
// bit of nonEmpty tells which bins hold a block; right after a sweep each
// bin ascends by address, as the exact-size lists do.
constexpr int32_t smallestLarge = 128;
constexpr int32_t firstGeometric = 1024;  // 2^10
constexpr int exactLargeBins = (firstGeometric - smallestLarge) / blockUnit;
constexpr int binsPerPower = 4;
constexpr int largeBinCount = exactLargeBins + (31 - 10) * binsPerPower;
// The blocks of its own bin a request looks at before it takes a larger bin's head.
constexpr int binSearchSteps = 8;
struct alignas(64) LargeBins {
    uint32_t nonEmpty[(largeBinCount + 31) / 32];
    FreeDesc* bin[largeBinCount];
};
extern LargeBins large;

inline int LargeBinOf(uint32_t length) {
    if (length < static_cast<uint32_t>(firstGeometric)) return static_cast<int>(length - smallestLarge) / blockUnit;
    int p = 31 - __builtin_clz(length);
    return exactLargeBins + (p - 10) * binsPerPower + static_cast<int>((length >> (p - 2)) & (binsPerPower - 1));
}

// Where a free block of the given size word belongs: 0 to 6 an exact-size
// list, exactLists + k bin k of list 7.
inline int ListOf(int32_t size) {
    int i = size / blockUnit;
    return i < exactLists ? i : exactLists + LargeBinOf(static_cast<uint32_t>(size) + 4);
}

// f(head, list) for every list head: the exact-size lists, then the bins.
template <class F>
void ForEachFreeList(F f) {
    for (int i = 0; i < exactLists; ++i) f(free[i].value, i);
    for (int k = 0; k < largeBinCount; ++k) f(large.bin[k], exactLists + k);
}

extern Cluster root;
extern HANDLE heap;
extern volatile LONG allocated;
extern int32_t total;
extern int32_t used;
extern int32_t lastCollect;
// Collections ended so far. A slow path that finds it changed once it holds
// the allocator's locks asks the lists again before it collects: threads
// that ran out at the same moment are served by one collection.
extern volatile LONG collectionsDone;
// allocated as the latest sweep left it: the live data it found.
extern LONG liveAfterSweep;
// The bytes given back with ReturnBlock since the latest sweep: free blocks
// that only a sweep joins with their neighbours.
extern volatile LONG returnedSinceSweep;

// How the reserved region grows and when a miss collects; one setting for
// the whole run, read at start-up from VELTRANE_HEAP_GROWTH ("standard"
// chooses standardGrowth).
struct GrowthPolicy {
    int32_t percentOfLive;  // the wanted heap: this share of the live data plus the request
    int32_t smallestHeap;   // and never less than this
    // A miss collects only once the bytes handed out since the latest sweep
    // (those given back included) are at least total / collectShare;
    // before, the heap grows. 0: every miss collects.
    int32_t collectShare;
};
// Each miss collects, and the heap grows to one and a half times the live data.
constexpr GrowthPolicy standardGrowth{150, 0, 0};
// One and a half times the live data, at least 1 MiB, and no collection that could free
// less than a quarter of the heap (docs/heap.md has the figures).
constexpr GrowthPolicy defaultGrowth{150, 1 << 20, 4};
extern GrowthPolicy growth;
// The heap that growth wants for the given live bytes.
inline int64_t WantedHeap(int64_t live) {
    int64_t s = live * growth.percentOfLive / 100;
    return s > growth.smallestHeap ? s : growth.smallestHeap;
}

inline int FreeListOf(int32_t blockSize) {
    int32_t i = blockSize / blockUnit;
    return i < freeListCount - 1 ? i : freeListCount - 1;
}

// The spin word of a list; at most one list is locked at a time.
inline void LockList(int i) {
    while (InterlockedCompareExchange(&freeCS[i].value, 1, 0) > 0) Sleep(0);
}
inline void UnlockList(int i) { InterlockedDecrement(&freeCS[i].value); }

// A block of size bytes whose start the index of block starts holds (a
// block given back, the heap's new block), free on its list.
void Insert(FreeDesc* blk, int32_t size);
// The rest of a block cut in two: a new start, noted, then inserted.
void InsertRest(FreeDesc* rest, int32_t size);
FreeDesc* LastBlock(uint32_t limit);

// b, its size and tag written, at the head of its list or bin. The caller
// holds that list's spin word, or has the heap to itself (the sweep).
void PushFree(FreeDesc* b);
// Every list and bin empty. Only with the heap to oneself.
void EmptyFreeLists();

// The checked kernel's test of a block taken off list (ListOf numbering):
// a free tag, a size of that list, inside a cluster. A broken block ends
// the process with a message: the taker holds a list's spin word, so no
// trap report could run.
#ifdef VT_HEAP_CHECKS
void CheckTaken(const FreeDesc* b, int list);
// Ends the process with "heap broken: SUBJECT WHAT" on standard error.
[[noreturn]] void HeapBroken(const char* subject, const char* what);
#else
inline void CheckTaken(const FreeDesc*, int) {}
#endif

// OldBlock's search when the exact-size list of s is empty or s is large:
// list i of s is locked. From list 7 it takes a block of at least
// preferred bytes (size word) when there is one, else one of s.
FreeDesc* SearchFreeLists(int i, int32_t s, int32_t preferred = 0);

// Every allocation that an exact-size list serves takes its head, so that
// case is inline and the search is not.
[[gnu::always_inline]] inline FreeDesc* OldBlock(int32_t size) {
    int32_t s = size - 4;
    int i = FreeListOf(s);
    LockList(i);
    if (i == largeList || free[i].value == sentinel) return SearchFreeLists(i, s);
    FreeDesc* b = free[i].value;
    CheckTaken(b, i);
    free[i].value = b->next;
    UnlockList(i);
    return b;
}

// NewBlock's slow path after the lists missed a block of tsize bytes: it
// leaves the gate, collects, calls reducers, grows the heap. A block it
// returns has its caller counted at the gate again; NIL does not.
FreeDesc* SlowBlock(int32_t tsize);

// Small objects dominate; a word loop beats the start-up of a string store.
// The empty asm hides the pointer's progression, so that the compiler does
// not turn the loop into a call of memset.
inline void ClearWords(uint32_t* words, int32_t n) {
    for (uint32_t* end = words + n; words != end; ++words) {
        *words = 0;
        asm("" : "+r"(words));
    }
}

// On success the caller is still counted at the gate: it writes the tag,
// then calls LeaveGate once. Inline, so that the allocators' fast path makes
// no call while the gate is open and the cache or list of its size has a
// block. A thread with a record (thread_heap.h) takes blocks of up to 112
// bytes from its own cache and counts its bytes in the record: no locked
// instruction but the count in at the gate. Larger blocks, and every block
// of a thread without a record, come from the shared lists.
[[gnu::always_inline]] inline FreeDesc* NewBlock(int32_t size) {
    if (size < 0 || size > maxObjectSize) return nullptr;
    ThreadHeap* h = OwnHeap();
    PassGate(h);
    int32_t tsize = (size + 19) / blockUnit * blockUnit;
    int i = FreeListOf(tsize - 4);
    FreeDesc* b;
    if (h && i < cachedLists) {
        b = h->cache[i];
        if (b) {
            CheckTaken(b, i);
            h->cache[i] = b->next;
        } else {
            b = FillCache(h, i, tsize);
        }
    } else {
        b = OldBlock(tsize);
    }
    if (!b && !(b = SlowBlock(tsize))) return nullptr;
    int32_t rest = b->size + 4 - tsize;
    if (rest > 0) InsertRest(reinterpret_cast<FreeDesc*>(reinterpret_cast<uint8_t*>(b) + tsize), rest);
    ClearWords(reinterpret_cast<uint32_t*>(b) + 1, (size + 3) / 4);
    if (h) h->allocated += tsize;
    else InterlockedExchangeAdd(&allocated, tsize);
    return b;
}

// A block of length bytes that its allocation gave up, back on the shared
// lists and out of the allocated bytes, as a sweep would free it.
void ReturnBlock(FreeDesc* b, int32_t length);

void AllocHeapMem(int32_t size, Cluster& c);
void GrowHeapMem(int32_t size, Cluster& c);
void FreeHeapMem(Cluster c);
bool HeapFull(int32_t size);

// The critical sections of the allocator's slow path: all six, in the order
// of the exclusive lock (kernel/locks/lock_order.h), when the thread may
// take that lock and so collect; otherwise heapCS alone, which comes after
// every lock such a thread may hold. Everything that holds heapCS and may
// allocate takes them so, and a nested slow path only re-enters them.
void EnterAllocatorLocks();
void LeaveAllocatorLocks();

// Takes the whole reducer list and calls each reducer once.
void CallReducers(bool full);
extern "C" void __stdcall ReduceTry(int32_t a, int32_t b, int32_t c);

// The collector's entries into the heap.
void FastCollect(CollectCause cause);
void Collect();

// Init: counters and the sentinel, then free lists and the first cluster.
void PrepareHeap();
void SetUpHeap();

}  // namespace vt::kernel
