// The heap: clusters obtained from Windows, cut into blocks of multiples of
// 16 bytes that start at addresses 12 modulo 16 (so the object after a
// block's tag word is 16-byte aligned), and eight free lists.
#pragma once
#include <windows.h>
#undef InterlockedCompareExchange

#include <cstdint>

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
constexpr int32_t sentinelSize = 0x7FFFFFFF;
// The largest object NewBlock accepts; larger or negative sizes yield NIL
// instead of wrapping around in the block length.
constexpr int32_t maxObjectSize = 0x7FFFFF00;

// Each list head and each spin word has a cache line of its own, so that
// threads allocating different sizes do not contend for one line.
template <class T>
struct alignas(64) CacheLine {
    T value;
};
extern CacheLine<FreeDesc*> free[freeListCount];
extern CacheLine<volatile LONG> freeCS[freeListCount];
extern FreeDesc* sentinel;

extern Cluster root;
extern HANDLE heap;
extern volatile LONG allocated;
extern int32_t total;
extern int32_t used;
extern int32_t lastCollect;

inline int FreeListOf(int32_t blockSize) {
    int32_t i = blockSize / blockUnit;
    return i < freeListCount - 1 ? i : freeListCount - 1;
}

void Insert(FreeDesc* blk, int32_t size);
FreeDesc* OldBlock(int32_t size);
FreeDesc* LastBlock(uint32_t limit);

// On success the caller is still counted in newEntered: it writes the tag,
// then decrements newEntered once.
FreeDesc* NewBlock(int32_t size);

void AllocHeapMem(int32_t size, Cluster& c);
void GrowHeapMem(int32_t size, Cluster& c);
void FreeHeapMem(Cluster c);
bool HeapFull(int32_t size);

// The critical sections of the allocator's slow path, in their one order:
// moduleCS, trapCS, listsCS, heapCS. Everything that holds heapCS and may
// allocate takes them all, so a nested slow path only re-enters them.
void EnterAllocatorLocks();
void LeaveAllocatorLocks();

// Takes the whole reducer list and calls each reducer once.
void CallReducers(bool full);
extern "C" void __stdcall ReduceTry(int32_t a, int32_t b, int32_t c);

// The collector's entries into the heap.
void FastCollect();
void Collect();

// Init: counters and the sentinel, then free lists and the first cluster.
void PrepareHeap();
void SetUpHeap();

}  // namespace vt::kernel
