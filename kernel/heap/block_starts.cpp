// The index of block starts and of interface records (block_starts.h).
#include "kernel/heap/block_starts.h"

#include "kernel/collector/collector.h"
#include "kernel/heap/heap.h"
#include "kernel/heap/heap_records.h"

namespace vt::kernel {

// Indexed by address >> 22. An entry stays null until CoverBlockStarts makes its chunk, so only
// covered addresses may be looked up.
IndexChunk* indexChunks[1u << (32 - chunkShift)];
LONG interfaceRecords;

// Gathers the bits that fall in one word before each OR. With 48-byte blocks the step is 3: from
// granule 30, bit 30 goes into one word, granules 33, 36 and on into the next. The length must be
// a multiple of 16, or the bits drift from the blocks.
void NoteBlockStarts(uint32_t first, int n, uint32_t length) {
    uint32_t g = GranuleOf(first), step = length / 16;
    while (n > 0) {
        uint32_t w = g >> 5, bits = 0;
        for (; n > 0 && g >> 5 == w; --n, g += step) bits |= GranuleBit(g);
        __atomic_fetch_or(&StartWord(w), bits, __ATOMIC_RELAXED);
        CountShared(&HeapCounters::indexOrs);
    }
}

bool CoverBlockStarts(uint32_t from, uint32_t to) {
    if (from >= to) return true;
    uint32_t first = GranuleOf(from), last = GranuleOf(to) - 1;
    for (uint32_t k = first >> (chunkShift - 4); k <= last >> (chunkShift - 4); ++k) {
        if (indexChunks[k]) continue;
        // From the top of the address space: the heap's region and the
        // modules' memory, taken from below, find the ranges they found before.
        void* chunk = VirtualAlloc(nullptr, sizeof(IndexChunk), MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
        // Chunks made before a failure stay in the table for a later call to reuse; no bits have
        // been cleared yet.
        if (!chunk) return false;
        indexChunks[k] = static_cast<IndexChunk*>(chunk);
    }
    // Locked: other threads may note starts below from in the same word.
    ForEachWord(first, last, [](uint32_t w, uint32_t mask) {
        __atomic_fetch_and(&StartWord(w), ~mask, __ATOMIC_RELAXED);
        MarkWord(w) &= ~mask;
        // Only bits that were really set come off the count, so it stays in step with the bits
        // left.
        uint32_t stale = __atomic_fetch_and(&InterfaceWord(w), ~mask, __ATOMIC_RELAXED) & mask;
        __atomic_fetch_sub(&interfaceRecords, __builtin_popcount(stale), __ATOMIC_RELAXED);
    });
    return true;
}

void JoinBlocks(uint32_t from, uint32_t to) {
    uint32_t first = GranuleOf(from), last = GranuleOf(to) - 1;
    if (first < last)
        ForEachWord(first + 1, last, [](uint32_t w, uint32_t mask) {
            StartWord(w) &= ~mask;
            Count(&HeapCounters::joinedIndexWords);
        });
    if (interfaceRecords == 0) return;
    // From first, not first + 1: the joined block is free, so its own interface bit goes too.
    ForEachWord(first, last, [](uint32_t w, uint32_t mask) {
        interfaceRecords -= __builtin_popcount(InterfaceWord(w) & mask);
        InterfaceWord(w) &= ~mask;
    });
}

uint32_t BlockStartOf(uint32_t a, int64_t& words) {
    uint32_t g = GranuleOf(a), w = g >> 5;
    // Keeps the bits at or below a's granule, then walks down. For granule 70 with the nearest
    // start at 40, word 2 yields nothing, word 1 has bit 8, and 32 + 31 - 23 gives 40, with words
    // at 2.
    uint32_t bits = StartWord(w) & (~0u >> (31 - (g & 31)));
    for (words = 1; !bits; ++words) bits = StartWord(--w);
    return GranuleStart(w * 32 + 31 - static_cast<uint32_t>(__builtin_clz(bits)));
}

// Call once per record: the count rises even if the bit is already set, while clearing takes off
// one.
void NoteInterfaceRecord(uint32_t blk) {
    uint32_t g = GranuleOf(blk);
    __atomic_fetch_or(&InterfaceWord(g >> 5), GranuleBit(g), __ATOMIC_RELAXED);
    __atomic_fetch_add(&interfaceRecords, 1, __ATOMIC_RELAXED);
}

#ifdef VT_HEAP_CHECKS
void CheckBlockStarts() {
    auto broken = [](const char* what) { HeapBroken("the index of block starts", what); };
    LONG interfaces = 0;
    for (Cluster c = root; c; c = c->next) {
        for (uint32_t blk = BlockArea(c), end = AreaEnd(c); blk < end;) {
            uint32_t next = blk + LengthOf(blk);
            if (!IsBlockStart(blk)) broken("misses a block's start");
            // A block of one granule gives an empty range, so nothing is tested.
            ForEachWord(GranuleOf(blk) + 1, GranuleOf(next) - 1, [&](uint32_t w, uint32_t mask) {
                if (StartWord(w) & mask) broken("has a start inside a block");
            });
            bool isInterface = !IsFree(blk) && !(TagOf(blk) & abi::tagBit::array) &&
                               IsInterfaceType(reinterpret_cast<const abi::RecordType*>(TagOf(blk) & ~abi::tagBit::flags));
            if (IsNotedInterface(blk) != isInterface) broken("misses an interface record or has one at another block");
            interfaces += isInterface;
            blk = next;
        }
    }
    // The count covers every heap, also one set aside by a test.
    if (interfaceRecords < interfaces) broken("counts fewer interface records than there are");
}
#endif

}  // namespace vt::kernel
