// The sweep, from the bits of the index of block starts alone: the marks
// give the live blocks, the next start after a live block its end, and the
// granules between two live blocks are a run of dead and free blocks that
// becomes one free block. So the sweep reads no block, live or dead: it
// writes the head of each free block it makes, and reads 1/256 of the heap
// in bits (marks and starts) besides. The free blocks are pushed in
// ascending order and the lists then reversed, so every list ascends
// afterwards and no two free blocks of the lists touch. The lists are
// rebuilt without their spin words: every other thread is frozen outside
// the allocator (the gate is drained) and this thread holds heapCS, so
// nobody else holds a list. The threads' caches are dropped: their blocks
// are free blocks of the heap, which the runs take in. The index loses the
// starts and the interface bits of the blocks joined into a free block,
// and every mark.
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

void Push(uint32_t blk, uint32_t size) {
    Count(&HeapCounters::sweptBlocks);
    JoinBlocks(blk, blk + size);
    auto* b = reinterpret_cast<FreeDesc*>(blk);
    b->size = static_cast<int32_t>(size) - 4;
    b->tag = reinterpret_cast<uint32_t>(&b->size);
    PushFree(b);
}

// The first granule from g on, below end, whose bit word(w) holds; end if none.
template <class Word>
uint32_t FirstBitFrom(uint32_t g, uint32_t end, Word word) {
    if (g >= end) return end;
    uint32_t w = g >> 5, last = (end - 1) >> 5;
    uint32_t bits = word(w) & (~0u << (g & 31));
    while (!bits) {
        if (++w > last) return end;
        bits = word(w);
    }
    uint32_t found = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
    return found < end ? found : end;
}

uint32_t& Marks(uint32_t w) { return MarkWord(w); }
uint32_t& Starts(uint32_t w) { return StartWord(w); }

// Every block of the heap that is not free marked: a collection that lost
// a root frees nothing.
void MarkEveryBlock() {
    for (Cluster c = root; c; c = c->next)
        for (uint32_t blk = BlockArea(c), end = AreaEnd(c); blk < end; blk += LengthOf(blk))
            if (!IsFree(blk)) SetMark(blk);
}

}  // namespace

void Sweep(bool dealloc, bool keepAll) {
    if (keepAll) MarkEveryBlock();
    LONG live = 0;
    EmptyFreeLists();
    Cluster last = nullptr;
    for (Cluster c = root, next; c; c = next) {
        next = c->next;
        uint32_t area = BlockArea(c), end = AreaEnd(c);
        uint32_t first = GranuleOf(area), stop = GranuleOf(end);
        uint32_t g = first;  // the granule after the latest live block
        bool wholeRun = false;
        while (g < stop) {
            uint32_t marked = FirstBitFrom(g, stop, Marks);
            if (marked > g) {
                // The reserved region is the heap's one cluster and stays.
                if (g == first && marked == stop && dealloc && dllMem) {
                    wholeRun = true;
                    break;
                }
                Push(GranuleStart(g), (marked - g) * blockUnit);
            }
            if (marked == stop) break;
            Count(&HeapCounters::sweptBlocks);
            g = FirstBitFrom(marked + 1, stop, Starts);
            live += static_cast<LONG>((g - marked) * blockUnit);
        }
        if (area < end) ForEachWord(first, stop - 1, [](uint32_t w, uint32_t mask) { MarkWord(w) &= ~mask; });
        if (wholeRun) {
            JoinBlocks(area, end);
            (last ? last->next : root) = next;
            c->next = released;
            released = c;
        } else {
            last = c;
        }
    }
    ReverseFreeLists();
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
