// A heap of its own for a test: the kernel's heap state is put aside, a
// fresh heap is set up in the mode the test asks for, and when the test
// ends its memory is given back and the kernel's heap restored. Only the
// thread running the tests allocates from the kernel's heap meanwhile.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/locks/gate.h"
#include "heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel.h"
#include "kernel/locks/locks.h"

namespace vt::kernel {

class ScopedHeap {
public:
    explicit ScopedHeap(bool processHeap) {
        std::copy(std::begin(free), std::end(free), std::begin(savedFree_));
        savedRoot_ = root;
        savedAllocated_ = allocated;
        savedTotal_ = total;
        savedUsed_ = used;
        savedMode_ = dllMem;
        savedReducers_ = Kernel_reducers;
        savedFinalizers_ = Kernel_finalizers;
        Kernel_reducers = nullptr;
        Kernel_finalizers = nullptr;
        PrepareHeap();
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
        std::copy(std::begin(savedFree_), std::end(savedFree_), std::begin(free));
        root = savedRoot_;
        allocated = savedAllocated_;
        total = savedTotal_;
        used = savedUsed_;
        dllMem = savedMode_;
        heap = GetProcessHeap();
        Kernel_reducers = savedReducers_;
        Kernel_finalizers = savedFinalizers_;
    }

    ScopedHeap(const ScopedHeap&) = delete;
    ScopedHeap& operator=(const ScopedHeap&) = delete;

private:
    CacheLine<FreeDesc*> savedFree_[freeListCount];
    Cluster savedRoot_;
    LONG savedAllocated_;
    int32_t savedTotal_, savedUsed_;
    bool savedMode_;
    Reducer savedReducers_;
    FList savedFinalizers_;
};

// A block as NewRec takes it: the tag written, the allocation count released.
inline FreeDesc* Take(int32_t size, uint32_t tag = 0x1000) {
    FreeDesc* b = NewBlock(size);
    if (b) {
        b->tag = tag;
        LeaveGate();
    }
    return b;
}

inline uint32_t Address(const void* p) { return reinterpret_cast<uint32_t>(p); }
inline FreeDesc* BlockAt(uint32_t a) { return reinterpret_cast<FreeDesc*>(a); }
inline uint32_t BlockArea(Cluster c) { return Address(c) + clusterHead; }

}  // namespace vt::kernel
