// A heap of its own for a test: the kernel's heap state is put aside, a
// fresh heap is set up in the mode the test asks for, and when the test
// ends its memory is given back and the kernel's heap restored. Only the
// thread running the tests allocates from the kernel's heap meanwhile. The
// threads' caches go back to the kernel's lists first, and their bytes into
// the saved total; at the end the caches, which hold blocks of the test's
// heap, are dropped. The heap grows by the standard policy unless the test
// names another.
//
// The collector runs whenever the allocator's slow path does, so blocks
// taken raw carry a real tag (a descriptor of their length without
// pointers), and a test keeps what must survive reachable, as compiled code
// would: on a kernel thread's stack or from another object.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "kernel/locks/gate.h"
#include "heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/collector/collector.h"
#include "abi/type.h"

namespace vt::kernel {

class ScopedHeap {
public:
    explicit ScopedHeap(bool processHeap, GrowthPolicy policy = standardGrowth) {
        EmptyCaches();
        std::copy(std::begin(free), std::end(free), std::begin(savedFree_));
        savedLarge_ = large;
        savedRoot_ = root;
        savedAllocated_ = AllocatedSum();
        ResetThreadHeaps();
        savedTotal_ = total;
        savedUsed_ = used;
        savedMode_ = dllMem;
        savedGrowth_ = growth;
        savedLive_ = liveAfterSweep;
        savedReturned_ = returnedSinceSweep;
        savedReducers_ = Kernel_reducers;
        savedFinalizers_ = Kernel_finalizers;
        savedHot_ = Kernel_hotFinalizers;
        savedWeaks_ = Kernel_weaks;
        Kernel_reducers = nullptr;
        Kernel_finalizers = nullptr;
        Kernel_hotFinalizers = nullptr;
        Kernel_weaks = nullptr;
        PrepareHeap();
        growth = policy;
        dllMem = processHeap;
        SetUpHeap();
    }

    ~ScopedHeap() {
        if (dllMem) {
            while (root) {
                Cluster next = root->next;
                FreeHeapMem(root);
                root = next;
            }
        } else {
            VirtualFree(root, 0, MEM_RELEASE);
        }
        ResetThreadHeaps();
        std::copy(std::begin(savedFree_), std::end(savedFree_), std::begin(free));
        large = savedLarge_;
        root = savedRoot_;
        allocated = savedAllocated_;
        total = savedTotal_;
        used = savedUsed_;
        dllMem = savedMode_;
        growth = savedGrowth_;
        liveAfterSweep = savedLive_;
        returnedSinceSweep = savedReturned_;
        heap = GetProcessHeap();
        Kernel_reducers = savedReducers_;
        Kernel_finalizers = savedFinalizers_;
        Kernel_hotFinalizers = savedHot_;
        Kernel_weaks = savedWeaks_;
    }

    ScopedHeap(const ScopedHeap&) = delete;
    ScopedHeap& operator=(const ScopedHeap&) = delete;

private:
    CacheLine<FreeDesc*> savedFree_[exactLists];
    LargeBins savedLarge_;
    Cluster savedRoot_;
    LONG savedAllocated_;
    int32_t savedTotal_, savedUsed_;
    bool savedMode_;
    GrowthPolicy savedGrowth_;
    LONG savedLive_, savedReturned_;
    Reducer savedReducers_;
    FList savedFinalizers_, savedHot_;
    WeakList savedWeaks_;
};

// The calling thread without its allocator record, as a platform thread:
// its allocations take the shared lists.
class SharedPath {
public:
    SharedPath() { DetachThreadHeap(); }
    ~SharedPath() { AttachThreadHeap(); }
    SharedPath(const SharedPath&) = delete;
    SharedPath& operator=(const SharedPath&) = delete;
};

// The head of the smallest bin of list 7 that holds a block, or the sentinel.
inline FreeDesc* LargeHead() {
    for (FreeDesc* head : large.bin)
        if (head != sentinel) return head;
    return sentinel;
}

// A record type of the given size without pointers or finalizer: the tag
// of a raw block of that size. Made once per block length: the small ones
// all at once, the larger ones under a lock, as threads may ask at once.
struct RawType {
    uint32_t slots[2] = {static_cast<uint32_t>(abi::methodTableEnd), 0};  // slot 0: no finalizer
    abi::RecordType t{};
    int32_t interfaceEnd = abi::interfaceOffsetsEnd;

    void Describe(int32_t length) {
        t.size = length - 4;
        t.base[0].value = reinterpret_cast<uint32_t>(&t);
        t.pointerOffsets[0] = abi::pointerSentinel(0);
    }
};

inline uint32_t RawTag(int32_t size) {
    constexpr int smallLengths = 128;  // up to 2048 bytes
    struct Types {
        RawType small[smallLengths];
        CRITICAL_SECTION lock;
        std::map<int32_t, RawType*> large;
        Types() {
            for (int i = 0; i < smallLengths; ++i) small[i].Describe(16 * (i + 1));
            InitializeCriticalSection(&lock);
        }
    };
    static Types& types = *new Types;
    int32_t length = (size + 19) / 16 * 16;
    if (length / 16 <= smallLengths) return reinterpret_cast<uint32_t>(&types.small[length / 16 - 1].t);
    EnterCriticalSection(&types.lock);
    RawType*& r = types.large[length];
    if (!r) {
        r = new RawType;
        r->Describe(length);
    }
    LeaveCriticalSection(&types.lock);
    return reinterpret_cast<uint32_t>(&r->t);
}

// A block as NewRec takes it: the tag written, the allocation count released.
inline FreeDesc* Take(int32_t size) {
    uint32_t tag = RawTag(size);
    FreeDesc* b = NewBlock(size);
    if (b) {
        b->tag = tag;
        LeaveGate();
    }
    return b;
}

inline uint32_t Address(const void* p) { return reinterpret_cast<uint32_t>(p); }
inline FreeDesc* BlockAt(uint32_t a) { return reinterpret_cast<FreeDesc*>(a); }

}  // namespace vt::kernel
