// The heap's and the collector's own counters: how many collections ran and
// why, what marking, sweeping and freezing cost, how long the searches of
// the free lists were, how the heap grew. Only the counting build
// (VT_COUNTERS, the images NAME-counting.exe) keeps them; in every other
// build each Count is nothing and the record is never referenced.
//
// Counts made under the exclusive lock or heapCS are plain additions; those
// of the free lists' searches run in many threads at once, each under one
// list's spin word, and add with a locked instruction.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel {

#ifdef VT_COUNTERS
constexpr bool countingBuild = true;
#else
constexpr bool countingBuild = false;
#endif

// Why a collection started.
enum class CollectCause : int {
    request,       // Collect or FastCollect called by a module or the kernel
    listsMissed,   // the allocator's slow path, before growing the heap
    heapFull,      // the machine's memory is short: reducers, then a full collection
    growthFailed,  // the reservation is used up: reducers, then a full collection
    count
};

struct HeapCounters {
    int64_t collections;
    int64_t byCause[static_cast<int>(CollectCause::count)];
    int64_t missesServedByOther;  // slow paths that found a block freed by another thread's collection
    int64_t freezes;              // exclusive locks taken for a collection
    int64_t freezeTicks;          // performance-counter ticks spent taking them
    int64_t threadsScanned;       // frozen threads whose context was read
    int64_t markTicks;
    int64_t candidates;           // words in the heap's bounds found on stacks and records
    int64_t candidateBatches;     // batches of candidates matched against the heap
    int64_t candidateBlocks;      // blocks found for them in the index of block starts
    int64_t candidateIndexWords;  // words of the index read to find those blocks
    int64_t interfaceChecks;      // interface records tested for a positive count
    int64_t sweepTicks;
    int64_t sweptBlocks;
    int64_t largeSearches;        // searches of the lists of blocks above 112 bytes
    int64_t largeSteps;           // blocks those searches passed over
    int64_t largeMaxSteps;
    int64_t cacheRefills;         // threads' caches refilled from their exact-size list
    int64_t cacheCuts;            // threads' caches refilled by cutting a larger block
    int64_t splitRests;           // rests of cut blocks put back on the lists
    int64_t indexOrs;             // locked ORs that noted block starts in the index
    int64_t joinedIndexWords;     // words of the index whose starts the sweep dropped
    int64_t growths;              // times the heap was made larger
    int64_t grownBytes;
    int64_t peakTotal;            // the largest heap, bytes
};

#ifdef VT_COUNTERS
extern HeapCounters heapCounters;
#endif

// Adds n to a counter; nothing outside the counting build.
inline void Count(int64_t HeapCounters::*field, int64_t n = 1) {
#ifdef VT_COUNTERS
    heapCounters.*field += n;
#else
    (void)field;
    (void)n;
#endif
}
// The same, for counts that threads make at once.
inline void CountShared(int64_t HeapCounters::*field, int64_t n = 1) {
#ifdef VT_COUNTERS
    __atomic_fetch_add(&(heapCounters.*field), n, __ATOMIC_RELAXED);
#else
    (void)field;
    (void)n;
#endif
}
// Raises a counter to v when v is larger; made under heapCS or the exclusive lock.
inline void CountMax(int64_t HeapCounters::*field, int64_t v) {
#ifdef VT_COUNTERS
    if (v > heapCounters.*field) heapCounters.*field = v;
#else
    (void)field;
    (void)v;
#endif
}
inline void CountCause(CollectCause c) {
    Count(&HeapCounters::collections);
#ifdef VT_COUNTERS
    ++heapCounters.byCause[static_cast<int>(c)];
#else
    (void)c;
#endif
}
// A search of the large lists that passed steps blocks.
#ifdef VT_COUNTERS
void CountLargeSearch(int64_t steps);
#else
inline void CountLargeSearch(int64_t) {}
#endif

// Performance-counter ticks now, 0 outside the counting build; Count the
// difference of two into a ...Ticks counter.
inline int64_t CounterTicks() {
#ifdef VT_COUNTERS
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
#else
    return 0;
#endif
}

// Writes every counter, one "counter NAME VALUE" line each, to the file that
// the environment variable VELTRANE_COUNTERS names ("-": standard error),
// when it is set. Called by Quit; nothing outside the counting build.
#ifdef VT_COUNTERS
void ReportCounters();
#else
inline void ReportCounters() {}
#endif

}  // namespace vt::kernel
