// Clusters: where heap memory comes from, in either heap mode, and the
// heap's set-up at start-up.
#include <algorithm>

#include "heap.h"
#include "kernel/heap/block_starts.h"
#include "kernel/kernel.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

Cluster root;
HANDLE heap;
// Every allocation adds to it: a line of its own.
alignas(64) volatile LONG allocated;
int32_t total;
int32_t used;
int32_t lastCollect;
volatile LONG collectionsDone;
LONG liveAfterSweep;
volatile LONG returnedSinceSweep;
GrowthPolicy growth = defaultGrowth;

namespace {

FreeDesc sentinelBlock;

void CountGrowth(int32_t bytes) {
    Count(&HeapCounters::growths);
    Count(&HeapCounters::grownBytes, bytes);
    CountMax(&HeapCounters::peakTotal, total);
}

constexpr int32_t firstReservation = 0x60000000;
// Below this a reservation could not hold even the first commit step.
constexpr int32_t smallestReservation = 262144;
// Each try after a failed one asks for a sixteenth less, in whole units of
// the platform's reservations: the largest free ranges of the address space
// need not be near a halving of the first size (under Wine they are 510 and
// 560 MiB, where halving would try 768 and then take 384).
constexpr int32_t reservationShrink = 16;
constexpr int32_t reservationUnit = 65536;
constexpr int32_t commitStep = 262144;
constexpr int32_t processHeapCluster = 65536;
constexpr DWORD executeReadWrite = PAGE_EXECUTE_READWRITE;
// The process heap is the platform's and every thread's, not the kernel's
// alone: heapCS serializes none of their calls, so its clusters are taken
// and given back under the process heap's own lock (HEAP_NO_SERIALIZE here
// corrupted it as soon as another thread used it at the same time).
constexpr DWORD serialized = 0;

void AllocFromProcessHeap(int32_t size, Cluster& c) {
    size += 16;
    if (size <= 0) Trap<trap::internalFailure>();
    void* mem = nullptr;
    if (size < processHeapCluster) mem = HeapAlloc(heap, serialized, processHeapCluster);
    if (!mem) mem = HeapAlloc(heap, serialized, size);
    if (!mem) {
        c = nullptr;
        return;
    }
    uint32_t address = reinterpret_cast<uint32_t>(mem);
    c = reinterpret_cast<Cluster>((address + 15) & ~15u);
    c->reserve = static_cast<int32_t>(address);
    c->size = static_cast<int32_t>(HeapSize(heap, serialized, mem) - (reinterpret_cast<uint32_t>(c) - address));
    if (!CoverBlockStarts(BlockArea(c), AreaEnd(c))) {
        HeapFree(heap, serialized, mem);
        c = nullptr;
        return;
    }
    used += c->size;
    total += c->size;
    CountGrowth(c->size);
}

void AllocReservedRegion(int32_t size, Cluster& c) {
    int32_t s = firstReservation;
    void* range = nullptr;
    for (;;) {
        range = VirtualAlloc(reinterpret_cast<void*>(16777216), s, MEM_RESERVE, executeReadWrite);
        if (!range) range = VirtualAlloc(nullptr, s, MEM_RESERVE, executeReadWrite);
        if (range || s == smallestReservation) break;
        s = std::max((s - s / reservationShrink) / reservationUnit * reservationUnit, smallestReservation);
    }
    if (!range || !VirtualAlloc(range, 1024, MEM_COMMIT, executeReadWrite)) {
        if (range) VirtualFree(range, 0, MEM_RELEASE);
        c = nullptr;
        return;
    }
    c = static_cast<Cluster>(range);
    c->reserve = s;
    c->size = 0;
    c->next = nullptr;
    GrowHeapMem(size, c);
    if (c->size < size) {
        VirtualFree(range, 0, MEM_RELEASE);
        c = nullptr;
    }
}

}  // namespace

void AllocHeapMem(int32_t size, Cluster& c) {
    if (dllMem) AllocFromProcessHeap(size, c);
    else AllocReservedRegion(size, c);
}

void GrowHeapMem(int32_t size, Cluster& c) {
    if (size < c->size) Trap<trap::internalFailure>();
    if (size > c->reserve) return;
    int64_t s = (static_cast<int64_t>(size) + commitStep - 1) / commitStep * commitStep;
    if (s > c->reserve) return;
    uint32_t newEnd = BlockArea(c) + static_cast<uint32_t>((s - clusterHead) / blockUnit * blockUnit);
    if (!CoverBlockStarts(AreaEnd(c), newEnd)) return;
    if (!VirtualAlloc(c, static_cast<SIZE_T>(s), MEM_COMMIT, executeReadWrite)) return;
    used += static_cast<int32_t>(s) - c->size;
    total += static_cast<int32_t>(s) - c->size;
    CountGrowth(static_cast<int32_t>(s) - c->size);
    c->size = static_cast<int32_t>(s);
}

void FreeHeapMem(Cluster c) {
    used -= c->size;
    total -= c->size;
    if (dllMem) HeapFree(heap, serialized, reinterpret_cast<void*>(c->reserve));
}

// Compared in 64 bits: the physical memory may not fit a signed word.
bool HeapFull(int32_t size) {
    MEMORYSTATUS status;
    status.dwLength = 32;
    status.dwMemoryLoad = static_cast<DWORD>(-1);
    GlobalMemoryStatus(&status);
    int64_t wanted = static_cast<int64_t>(used) + size;
    if (static_cast<int32_t>(status.dwMemoryLoad) >= 0) return wanted > static_cast<int64_t>(status.dwTotalPhys);
    return wanted > 4000000;
}

void PrepareHeap() {
    char setting[16];
    DWORD n = GetEnvironmentVariableA("VELTRANE_HEAP_GROWTH", setting, sizeof setting);
    growth = n > 0 && n < sizeof setting && lstrcmpA(setting, "standard") == 0 ? standardGrowth : defaultGrowth;
    allocated = 0;
    liveAfterSweep = 0;
    returnedSinceSweep = 0;
    total = 0;
    used = 0;
    sentinelBlock.size = sentinelSize;
    sentinel = &sentinelBlock;
}

void SetUpHeap() {
    EmptyFreeLists();
    root = nullptr;
    if (dllMem) {
        heap = GetProcessHeap();
        return;
    }
    AllocHeapMem(1, root);
    if (!root) Trap<trap::internalFailure>();
    // Tagged as free: a collection may walk the heap before the first
    // allocation has split this block.
    int32_t area = (root->size - clusterHead) / blockUnit * blockUnit;
    FreeDesc* blk = reinterpret_cast<FreeDesc*>(reinterpret_cast<uint8_t*>(root) + clusterHead);
    blk->size = area - 4;
    blk->tag = reinterpret_cast<uint32_t>(&blk->size);
    NoteBlockStart(reinterpret_cast<uint32_t>(blk));
    PushFree(blk);
}

}  // namespace vt::kernel
