// The sweep, from the bits of the index of block starts: the marks noted
// there give the live blocks, the next start after a live block its end,
// and the granules between two live blocks are a run of dead and free
// blocks that becomes one free block. So the sweep reads no dead block: it
// clears the mark in the tag of each live block, writes the head of each
// free block it makes, and reads 1/256 of the heap in bits (marks and
// starts) besides. It goes down from the heap's end and
// pushes each free block at the head of its list, so every list ascends
// afterwards without a second pass over its blocks, and no two free blocks
// of the lists touch. The lists are rebuilt without their spin words: every
// other thread is frozen outside the allocator (the gate is drained) and
// this thread holds heapCS, so nobody else holds a list. The threads'
// caches are dropped: their blocks are free blocks of the heap, which the
// runs take in. The index loses the starts and the interface bits of the
// blocks joined into a free block, and every mark.
//
// Wholly free clusters are unlinked here but given back to the process heap
// only after the other threads run again: a frozen thread may be inside the
// process heap itself.
#include "kernel/collector/collector.h"

#include "kernel/heap/block_starts.h"
#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"

namespace vt::kernel {

namespace {

Cluster released;  // linked through next

void Push(uint32_t from, uint32_t to) {
    Count(&HeapCounters::sweptBlocks);
    uint32_t blk = GranuleStart(from);
    JoinBlocks(blk, GranuleStart(to));
    auto* b = reinterpret_cast<FreeDesc*>(blk);
    b->size = static_cast<int32_t>((to - from) * blockUnit) - 4;
    b->tag = reinterpret_cast<uint32_t>(&b->size);
    PushFree(b);
}

// The first granule from g on, below end, where a block starts; end if none.
uint32_t FirstStartFrom(uint32_t g, uint32_t end) {
    if (g >= end) return end;
    uint32_t w = g >> 5, last = (end - 1) >> 5;
    uint32_t bits = StartWord(w) & (~0u << (g & 31));
    while (!bits) {
        if (++w > last) return end;
        bits = StartWord(w);
    }
    uint32_t found = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
    return found < end ? found : end;
}

// The last granule below g, from first on, whose mark is set; first - 1 if none.
uint32_t LastMarkBelow(uint32_t g, uint32_t first) {
    if (g <= first) return first - 1;
    uint32_t w = (g - 1) >> 5, low = first >> 5;
    uint32_t bits = MarkWord(w) & (~0u >> (31 - ((g - 1) & 31)));
    while (!bits) {
        if (w-- == low) return first - 1;
        bits = MarkWord(w);
    }
    uint32_t found = w * 32 + 31 - static_cast<uint32_t>(__builtin_clz(bits));
    return found >= first ? found : first - 1;
}

// Every block of the heap that is not free noted as marked: a collection
// that lost a root frees nothing.
void MarkEveryBlock() {
    for (Cluster c = root; c; c = c->next)
        for (uint32_t blk = BlockArea(c), end = AreaEnd(c); blk < end; blk += LengthOf(blk))
            if (!IsFree(blk)) NoteMark(blk);
}

// The clusters from the last to the first, by turning the list round.
Cluster Reversed(Cluster c) {
    Cluster down = nullptr;
    while (c) {
        Cluster next = c->next;
        c->next = down;
        down = c;
        c = next;
    }
    return down;
}

// The granules first..stop of a cluster swept from its end down; the bytes
// of its live blocks.
LONG SweepCluster(uint32_t first, uint32_t stop) {
    LONG live = 0;
    for (uint32_t g = stop; g > first;) {
        uint32_t marked = LastMarkBelow(g, first);
        uint32_t after = marked < first ? first : FirstStartFrom(marked + 1, g);
        if (after < g) Push(after, g);
        if (marked < first) break;
        Count(&HeapCounters::sweptBlocks);
        TagOf(GranuleStart(marked)) &= ~abi::tagBit::mark;
        live += static_cast<LONG>((after - marked) * blockUnit);
        g = marked;
    }
    ForEachWord(first, stop - 1, [](uint32_t w, uint32_t mask) { MarkWord(w) &= ~mask; });
    return live;
}

}  // namespace

void Sweep(bool dealloc, bool keepAll) {
    if (keepAll) MarkEveryBlock();
    LONG live = 0;
    EmptyFreeLists();
    Cluster kept = nullptr;
    for (Cluster c = Reversed(root), next; c; c = next) {
        next = c->next;
        uint32_t first = GranuleOf(BlockArea(c)), stop = GranuleOf(AreaEnd(c));
        // The reserved region is the heap's one cluster and stays.
        if (dealloc && dllMem && first < stop && LastMarkBelow(stop, first) < first) {
            JoinBlocks(BlockArea(c), AreaEnd(c));
            c->next = released;
            released = c;
            continue;
        }
        if (first < stop) live += SweepCluster(first, stop);
        c->next = kept;
        kept = c;
    }
    root = kept;
    ResetThreadHeaps();
    allocated = live;
    liveAfterSweep = live;
    returnedSinceSweep = 0;
}

void ReleaseClusters() {
    Enter(heapCS);
    while (Cluster c = released) {
        released = c->next;
        FreeHeapMem(c);
    }
    Leave(heapCS);
}

}  // namespace vt::kernel
