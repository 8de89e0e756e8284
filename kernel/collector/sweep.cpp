// The sweep: one walk over every block of every cluster. Runs of dead and
// free neighbours become one free block each, pushed in ascending order and
// then reversed, so every list ascends afterwards and no two free blocks of
// the lists touch. The lists are rebuilt without their spin words: every
// other thread is frozen outside the allocator (the gate is drained) and
// this thread holds heapCS, so nobody else holds a list. The threads'
// caches are dropped: their blocks are free blocks of the heap, which the
// walk joins with their neighbours. The index of block starts loses the
// starts and the interface bits of the blocks joined into a free block
// (kernel/heap/block_starts.h).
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
    JoinBlocks(blk, blk + size);
    auto* b = reinterpret_cast<FreeDesc*>(blk);
    b->size = static_cast<int32_t>(size) - 4;
    b->tag = reinterpret_cast<uint32_t>(&b->size);
    PushFree(b);
}

}  // namespace

void Sweep(bool dealloc, bool keepAll) {
    LONG live = 0;
    EmptyFreeLists();
    Cluster last = nullptr;
    for (Cluster c = root, next; c; c = next) {
        next = c->next;
        uint32_t area = BlockArea(c), end = AreaEnd(c);
        uint32_t fblk = 0;  // start of the current run of dead and free blocks
        for (uint32_t blk = area; blk < end;) {
            uint32_t after = blk + LengthOf(blk);
            Count(&HeapCounters::sweptBlocks);
            if (Marked(blk) || (keepAll && !IsFree(blk))) {
                if (fblk) Push(fblk, blk - fblk);
                fblk = 0;
                TagOf(blk) &= ~abi::tagBit::mark;
                live += static_cast<LONG>(after - blk);
            } else if (!fblk) {
                fblk = blk;
            }
            blk = after;
        }
        // The reserved region is the heap's one cluster and stays.
        if (dealloc && dllMem && fblk == area) {
            JoinBlocks(area, end);
            (last ? last->next : root) = next;
            c->next = released;
            released = c;
        } else {
            if (fblk) Push(fblk, end - fblk);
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
