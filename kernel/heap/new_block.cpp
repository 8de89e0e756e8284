// NewBlock's slow path, which collects, calls reducers and grows the heap,
// and the critical sections it takes.
#include "kernel/locks/gate.h"
#include "heap.h"
#include "kernel/heap/block_starts.h"
#include "kernel/kernel.h"
#include "kernel/heap/heap_records.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/collector/collector.h"

namespace vt::kernel {

void EnterAllocatorLocks() {
    if (MayLockExclusive()) EnterKernelSections();
    else Enter(heapCS);
}

// Holding all six afterwards means having taken all six: a thread that
// lacks only heapCS may take the exclusive lock.
void LeaveAllocatorLocks() {
    if (HoldsKernelSections()) LeaveKernelSections();
    else Leave(heapCS);
}

namespace {

uint8_t* At(const void* base, int32_t offset) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(base)) + offset; }

FreeDesc* NewCluster(int32_t tsize, bool collect) {
    if (collect) FastCollect(CollectCause::listsMissed);
    if (FreeDesc* b = OldBlock(tsize)) return b;
    Cluster c;
    AllocHeapMem(tsize + clusterHead, c);
    if (!c) return nullptr;
    if (!root || c < root) {
        c->next = root;
        root = c;
    } else {
        Cluster p = root;
        while (p->next && c > p->next) p = p->next;
        c->next = p->next;
        p->next = c;
    }
    FreeDesc* b = reinterpret_cast<FreeDesc*>(At(c, clusterHead));
    b->size = (c->size - clusterHead) / blockUnit * blockUnit - 4;
    NoteBlockStart(reinterpret_cast<uint32_t>(b));
    return b;
}

// The root grown to s bytes, or to what the request of tsize bytes needs
// beyond the free block that ends the block area (s = 0); returns the block
// from the old end, joined with that free block, or null (the heap as it
// was). a: where the block area ends.
FreeDesc* GrowTo(int64_t s, int32_t tsize, int32_t a) {
    FreeDesc* tail = LastBlock(reinterpret_cast<uint32_t>(At(root, a)));
    int32_t kept = tail ? tail->size + 4 : 0;
    if (s == 0) s = static_cast<int64_t>(a) + tsize - kept;
    if (s > root->size && s <= root->reserve) GrowHeapMem(static_cast<int32_t>(s), root);
    if (root->size < s) {
        if (tail) Insert(tail, kept);
        return nullptr;
    }
    FreeDesc* b = tail ? tail : reinterpret_cast<FreeDesc*>(At(root, a));
    b->size = (root->size - a + kept) / blockUnit * blockUnit - 4;
    NoteBlockStart(reinterpret_cast<uint32_t>(b));
    return b;
}

// Whether a miss is worth a collection: it could free, or join with their
// neighbours, at most the bytes handed out since the latest sweep.
bool CollectionWarranted() {
    if (growth.collectShare == 0) return true;
    int64_t since = static_cast<int64_t>(AllocatedSum()) - liveAfterSweep + returnedSinceSweep;
    return since * growth.collectShare >= total;
}

// The root grown without a collection to the heap that the live data and
// this request want, or by the request alone when the heap is that large
// already; null when it cannot grow. A thread that grew the heap while this
// one waited for the locks may have left a block on the lists.
FreeDesc* GrowWithoutCollecting(int32_t tsize) {
    if (FreeDesc* b = OldBlock(tsize)) return b;
    int64_t s = WantedHeap(static_cast<int64_t>(AllocatedSum()) + tsize);
    int32_t a = (root->size - clusterHead) / blockUnit * blockUnit + clusterHead;
    if (s < static_cast<int64_t>(a) + tsize) s = static_cast<int64_t>(a) + tsize;
    return s <= root->reserve ? GrowTo(s, tsize, a) : nullptr;
}

// When the wanted heap does not fit into the reservation (or cannot be
// committed), the reducers and a full collection come first, and then the
// heap grows by what the request needs: the reservation is used to its end
// before the request gets NIL. A miss that is not worth a collection grows
// the heap first, if it can.
FreeDesc* GrowRoot(int32_t tsize, bool collect) {
    if (collect && !CollectionWarranted() && !HeapFull(tsize))
        if (FreeDesc* b = GrowWithoutCollecting(tsize)) return b;
    if (collect) FastCollect(CollectCause::listsMissed);
    if (collect && HeapFull(tsize) && Kernel_reducers) {
        CallReducers(false);
        CollectWithoutFinalizers(CollectCause::heapFull);
    }
    int64_t s = WantedHeap(static_cast<int64_t>(AllocatedSum()) + tsize);
    int32_t a = (root->size - clusterHead) / blockUnit * blockUnit + clusterHead;
    FreeDesc* b = nullptr;
    if (s <= total) {
        b = OldBlock(tsize);
        if (!b) s = static_cast<int64_t>(a) + tsize;
    } else if (static_cast<int64_t>(a) + tsize > s) {
        s = static_cast<int64_t>(a) + tsize;
    }
    if (!b && total < s && !(b = GrowTo(s, tsize, a))) {
        if (collect && Kernel_reducers) {
            CallReducers(true);
            CollectWithoutFinalizers(CollectCause::growthFailed);
        }
        if (!(b = OldBlock(tsize))) b = GrowTo(0, tsize, a);
    }
    if (!b) b = OldBlock(tsize);
    return b;
}

}  // namespace

// The finalizers that a collection here found wait until the allocator has
// left its locks. They run with the block found put back on the free lists,
// while this thread is not counted at the gate: a finalizer may allocate
// and collect, and no block without a tag is out meanwhile. Then the lists
// are asked again.
FreeDesc* SlowBlock(int32_t tsize) {
    for (;;) {
        // Read after the miss: a collection that ended before it could not
        // have helped, one that ends later is seen all the same.
        LONG seen = collectionsDone;
        // A collector waiting for allocations in flight must not wait for this thread.
        LeaveGate();
        // Collecting takes the exclusive lock, which a trap viewer or checker or
        // the holder of the task-list or trap-info lock may not take: it grows
        // the heap without collecting.
        bool collect = MayLockExclusive();
        bool mayFinalize = MayFinalize();
        EnterAllocatorLocks();
        FreeDesc* b = nullptr;
        if (collectionsDone != seen && (b = OldBlock(tsize))) Count(&HeapCounters::missesServedByOther);
        if (!b) b = dllMem ? NewCluster(tsize, collect) : GrowRoot(tsize, collect);
        bool finalize = mayFinalize && Kernel_hotFinalizers;
        if (b && finalize) Insert(b, b->size + 4);
        else if (b) CountIn();
        LeaveAllocatorLocks();
        if (!finalize) return b;
        CallFinalizers();
        PassGate();
        if ((b = OldBlock(tsize))) return b;
    }
}

}  // namespace vt::kernel
