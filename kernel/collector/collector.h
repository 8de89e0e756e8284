// The mark-and-sweep collector, its finalizers and weak pointers: what the
// collector's sources share and what the rest of the kernel calls.
#pragma once
#include <windows.h>

#include <cstdint>

#include "abi/heap.h"
#include "kernel/heap/block_starts.h"
#include "kernel/heap/counters.h"
#include "kernel/heap/heap.h"
#include "kernel/heap/heap_records.h"

namespace vt::kernel {

// Collect without its finalizer passes, for the allocator's slow path: the
// finalizers it finds wait until the allocator has left its locks. As
// Kernel.Collect, finalizable objects found dead move to the pending list,
// and the holder of the exclusive lock collects without taking it again
// (each entry finds out with HoldsExclusiveLock).
void CollectWithoutFinalizers(CollectCause cause);

// Finalizers run only in a thread that holds none of the heap's locks: not
// inside the allocator's slow path, not under the exclusive or read lock.
bool MayFinalize();

// --- Marking (mark.cpp, roots.cpp) ---

// Room for the candidates of a collection's threads; when more come, the
// array is checked and emptied.
constexpr int candidateCapacity = 65535;

// The running collection's state, set up by its entry (collect.cpp) and
// used by marking. Nothing in it carries over from one collection to the
// next. Static, so that a collection needs no memory.
struct Collection {
    // The heap's bounds: a word v is a candidate when heapMin < v < heapMax.
    uint32_t heapMin, heapMax;
    // Where the scan of the collecting thread's own stack starts: the frame
    // of the collection's entry, which holds the callee-saved registers of
    // every caller. The kernel's frames below it hold no reference a caller
    // needs, but stale words of earlier calls that would keep dead objects.
    uint32_t ownFrames;
    DWORD self;  // the collecting thread
    // Whether its own stack was scanned as the main thread's or a task's.
    bool selfScanned;
    // Whether a thread's stack could not be read: then nothing may be freed.
    bool rootsLost;
    int candidateCount;
    uint32_t candidates[candidateCapacity];
};
extern Collection collection;

inline uint32_t& TagOf(uint32_t blk) { return *reinterpret_cast<uint32_t*>(blk); }
inline bool Marked(uint32_t blk) { return TagOf(blk) & abi::tagBit::mark; }
// Marking notes each mark in the index of block starts too
// (kernel/heap/block_starts.h): the sweep finds the marked blocks and the
// runs between them from the bits alone, without reading a dead block. A
// static record between clusters that marking entered may lie where no
// cluster ever covered the index.
inline void NoteMark(uint32_t blk) {
    uint32_t g = GranuleOf(blk), w = g >> 5;
    if (IndexChunk* c = indexChunks[w >> (chunkShift - 4 - 5)]) c->marks[w & (chunkWords - 1)] |= GranuleBit(g);
}
inline bool IsFree(uint32_t blk) { return TagOf(blk) == blk + 4; }

// The block length rule: the descriptor's size, for an array plus its
// elements (last - object), plus the tag, rounded up to 16. A free block's
// tag points at its own size word, so the rule covers it too.
inline uint32_t LengthOf(uint32_t blk) {
    uint32_t tag = TagOf(blk);
    int32_t s = *reinterpret_cast<const int32_t*>(tag & ~abi::tagBit::flags);
    if (tag & abi::tagBit::array) s += static_cast<int32_t>(reinterpret_cast<const abi::ArrayHeader*>(blk + 4)->last - (blk + 4));
    return static_cast<uint32_t>(s + 4 + blockUnit - 1) & ~static_cast<uint32_t>(blockUnit - 1);
}

// Marks blk and everything reachable from it. Iterative, by pointer
// reversal. (No block need be spared: a task's roots are taken only once its
// owner is marked, roots.cpp.)
void Mark(uint32_t blk);
// Marks from an object reference held outside the heap (a global, a task's
// parameter): only a reference into one of the clusters is followed.
void MarkRoot(uint32_t obj);

void MarkGlobals();
// Conservative marking from stacks, saved registers and the threads'
// records, and the interface-record rule. all: the tasks not scanned yet,
// once SweepTasks has marked their owners.
void MarkLocals(bool all);
void SweepTasks();

// --- Sweeping (sweep.cpp) ---

// Frees unmarked blocks, coalescing neighbours, clears the marks and
// rebuilds the free lists in ascending order; dealloc: releases wholly free
// clusters (never the reserved region). keepAll: frees nothing, only clears
// the marks and rebuilds the lists from the free blocks.
void Sweep(bool dealloc, bool keepAll);
// Gives the clusters that sweeps unlinked back; called once the other
// threads run again.
void ReleaseClusters();

// --- Finalizers (finalizers.cpp) and weak pointers (weak_pointers.cpp) ---

extern bool wouldFinalize;

void MarkFinObj();
void CheckFinalizers();
// Runs the finalization of every pending entry; safe in several threads at once.
void CallFinalizers();
// Quit's passes: the pending entries, then every registered object.
void FinalizeAll();
extern "C" void __stdcall ExecFinalizer(int32_t a, int32_t b, int32_t c);

struct WeakPointerRec {
    uint32_t adr;
};
using WeakPointer = WeakPointerRec*;

struct WeakListRec {
    WeakListRec* next;
    uint32_t target;   // block
    uint32_t pointer;  // block of the WeakPointer record
};
using WeakList = WeakListRec*;

static_assert(sizeof(WeakPointerRec) == d::WeakPointer_rec_size && offsetof(WeakPointerRec, adr) == d::WeakPointer_rec_adr);
static_assert(sizeof(WeakListRec) == d::WeakList_rec_size && offsetof(WeakListRec, next) == d::WeakList_rec_next &&
              offsetof(WeakListRec, target) == d::WeakList_rec_target && offsetof(WeakListRec, pointer) == d::WeakList_rec_pointer);

// Before the finalizable objects are marked: the pointers whose targets the
// roots do not reach read NIL from now on.
void SweepWeaks();
// After: the items of pointers that died go.
void SweepWeakPointers();

}  // namespace vt::kernel
