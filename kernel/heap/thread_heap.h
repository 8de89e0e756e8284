// The allocator's part of a kernel thread: its count at the allocation gate,
// the bytes its allocations added since the last sweep, and a cache of free
// blocks for each of the exact-size lists. A record has a cache line of its
// own, so that the fast path touches no word another thread changes.
//
// Only the owner changes its record, and only while counted at the gate in
// it; everyone else reads it, or changes it only where the owner cannot be
// inside the allocator: the exclusive holder (the owner frozen and not
// counted), the sweep (the same), and the thread that deletes a stopped
// task. A thread without a record (a platform thread, a kernel thread before
// its record is set up or after it is given back) counts itself in the
// shared newEntered and takes the shared lists.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel {

struct FreeDesc;

constexpr int cachedLists = 7;  // lists 0 to 6: blocks of 16 to 112 bytes
constexpr int cacheFill = 32;   // blocks taken from a shared list at once

struct alignas(64) ThreadHeap {
    volatile LONG entered;  // this thread's count at the gate
    LONG allocated;         // bytes added since the last sweep; folded into allocated when the thread ends
    volatile DWORD owner;   // the owning thread's id, 0 while the record is free
    ThreadHeap* next;       // every record ever made, newest first; never unlinked
    FreeDesc* cache[cachedLists];  // chains through next, ended by null
    // The thread asked to stop at its next pass of the gate
    // (kernel/tasks/suspension.cpp), or 0; a record given to another thread
    // meanwhile does not stop that one.
    volatile DWORD stopFor;
};
static_assert(sizeof(ThreadHeap) == 64);

// The first of the list of every record.
extern ThreadHeap* volatile threadHeaps;

// The thread-local slot of the records; it lies among the 64 slots of the
// thread's own environment block, or there is no slot and no records.
extern DWORD heapSlot;
constexpr DWORD directSlots = 64;
constexpr uint32_t tlsSlotsOffset = 0xE10;

// The calling thread's record, or null. Read straight from the environment
// block: the fast path makes no call for it.
inline ThreadHeap* OwnHeap() {
    if (heapSlot >= directSlots) return nullptr;
    uint32_t teb;
    asm("movl %%fs:0x18, %0" : "=r"(teb));
    return reinterpret_cast<ThreadHeap* const*>(teb + tlsSlotsOffset)[heapSlot];
}

// Takes the slot; without one every thread takes the shared path.
void InitHeapSlot();

// Gives the calling kernel thread a record (a free one again, or a new one)
// and returns it; null when no slot or no memory is left.
ThreadHeap* AttachThreadHeap();
// Gives the calling thread's record back: what is in its caches goes back
// to the shared lists and its bytes into allocated. Then the thread takes
// the shared path.
void DetachThreadHeap();
// The same for the record of a thread that is stopped for good (h may be
// null); a record whose thread was stopped inside the gate stays taken.
void ReleaseThreadHeap(ThreadHeap* h);

// The blocks of every cache back on the shared lists. The caller holds
// heapCS and no owner may be inside the allocator: the exclusive holder,
// with every other thread frozen outside the gate.
void EmptyCaches();
// The sweep's reset: every cache emptied without touching the blocks (the
// sweep rebuilds the lists from the heap) and every record's bytes zero.
void ResetThreadHeaps();

// allocated plus every record's bytes.
LONG AllocatedSum();

// The slow part of the cached fast path: the cache of list i is empty.
// Refills it from list i, or by cutting one larger block into blocks of
// tsize bytes, and returns one block; null when the lists cannot serve.
FreeDesc* FillCache(ThreadHeap* h, int i, int32_t tsize);

}  // namespace vt::kernel
