// The index of block starts: a bit for every 16-byte granule of the heap
// at which a block starts, so that the collector finds the block a
// conservative candidate points into from the candidate alone, without
// walking the blocks below it (kernel/collector/roots.cpp). A second bit
// array holds the interface records, which NewRec notes: the collector
// finds those whose count makes them roots without walking every block
// either.
//
// A granule is the 16 bytes from an address 12 modulo 16, where blocks
// start. The bits lie in chunks, one for each 4 MiB of the address space
// that a cluster has covered, made as clusters are made or grow and never
// given back: a later cluster at the same addresses clears its bits when it
// covers them. A chunk is 96 KiB, 3/128 of the memory it describes.
//
// Who keeps the bits: Insert notes every free block it makes (the rest of a
// split, a block given back), FillCache the blocks it cuts, the heap's
// growth the block at a new area; the sweep drops the starts and the
// interface bits of the blocks it joins into a free block. Starts are noted
// by many threads at once, each under a different list's spin word or
// none, so with a locked OR; the collector and the sweep read and drop
// them with every other thread frozen outside the allocator.
//
// A third array holds a copy of the collector's marks
// (kernel/collector/collector.h): set by marking, cleared by the sweep,
// clear whenever no collection runs.
#pragma once
#include <windows.h>

#include <cstdint>

#include "kernel/heap/counters.h"

namespace vt::kernel {

constexpr int chunkShift = 22;  // the address space a chunk covers: 4 MiB
constexpr uint32_t chunkWords = 1u << (chunkShift - 4 - 5);
struct IndexChunk {
    uint32_t starts[chunkWords];
    uint32_t interfaces[chunkWords];
    uint32_t marks[chunkWords];
};
extern IndexChunk* indexChunks[1u << (32 - chunkShift)];
// Interface bits set: when there is none, the collector looks for none.
extern LONG interfaceRecords;

inline uint32_t GranuleOf(uint32_t a) { return (a + 4) >> 4; }
inline uint32_t GranuleStart(uint32_t g) { return g * 16 - 4; }
inline uint32_t GranuleBit(uint32_t g) { return 1u << (g & 31); }
// Word w (granule / 32) of either array.
inline IndexChunk& ChunkOfWord(uint32_t w) { return *indexChunks[w >> (chunkShift - 4 - 5)]; }
inline uint32_t& StartWord(uint32_t w) { return ChunkOfWord(w).starts[w & (chunkWords - 1)]; }
inline uint32_t& InterfaceWord(uint32_t w) { return ChunkOfWord(w).interfaces[w & (chunkWords - 1)]; }
inline uint32_t& MarkWord(uint32_t w) { return ChunkOfWord(w).marks[w & (chunkWords - 1)]; }

// The words of either array from granule first up to granule last (both
// included): f(word, mask of those granules in it).
template <class F>
void ForEachWord(uint32_t first, uint32_t last, F f) {
    for (uint32_t w = first >> 5; w <= last >> 5; ++w) {
        uint32_t mask = ~0u;
        if (w == first >> 5) mask &= ~0u << (first & 31);
        if (w == last >> 5) mask &= ~0u >> (31 - (last & 31));
        f(w, mask);
    }
}

inline void NoteBlockStart(uint32_t blk) {
    uint32_t g = GranuleOf(blk);
    __atomic_fetch_or(&StartWord(g >> 5), GranuleBit(g), __ATOMIC_RELAXED);
    CountShared(&HeapCounters::indexOrs);
}
// n blocks of length bytes each from first on, one locked OR for each word.
void NoteBlockStarts(uint32_t first, int n, uint32_t length);
inline bool IsBlockStart(uint32_t blk) {
    uint32_t g = GranuleOf(blk);
    return StartWord(g >> 5) & GranuleBit(g);
}
// With the heap to oneself (the sweep): the blocks from..to become one
// free block. The starts after from's go, and every interface bit.
void JoinBlocks(uint32_t from, uint32_t to);

// The chunks of the addresses from..to made (zero-filled) and every bit of
// them cleared: a cluster's new block area, under heapCS. false when no
// chunk could be had.
bool CoverBlockStarts(uint32_t from, uint32_t to);

// The start of the block that the address a lies in: the nearest start at
// or below a. A start must lie at or below a in covered addresses (the
// first block of a's cluster). words: the words of the index read.
uint32_t BlockStartOf(uint32_t a, int64_t& words);

inline bool IsNotedInterface(uint32_t blk) {
    uint32_t g = GranuleOf(blk);
    return InterfaceWord(g >> 5) & GranuleBit(g);
}
// NewRec, before the gate lets a collector in: blk holds an interface record.
void NoteInterfaceRecord(uint32_t blk);

// f(blk) for every noted interface record in from..to: with any noted, a
// read of 1/128 of those bytes.
template <class F>
void ForEachInterfaceRecord(uint32_t from, uint32_t to, F f) {
    if (interfaceRecords == 0 || from >= to) return;
    ForEachWord(GranuleOf(from), GranuleOf(to) - 1, [&f](uint32_t w, uint32_t mask) {
        for (uint32_t bits = InterfaceWord(w) & mask; bits; bits &= bits - 1)
            f(GranuleStart(w * 32 + static_cast<uint32_t>(__builtin_ctz(bits))));
    });
}

// The checked kernel's test of the index against the blocks of every
// cluster: a start noted at every block and nowhere inside one, and an
// interface bit at exactly the allocated interface records. A fault ends
// the process with a message.
#ifdef VT_HEAP_CHECKS
void CheckBlockStarts();
#else
inline void CheckBlockStarts() {}
#endif

}  // namespace vt::kernel
