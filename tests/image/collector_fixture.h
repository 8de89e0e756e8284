// What the collector tests share: addresses kept where the conservative
// scan cannot see them, the heap's state after a sweep, and a kernel thread
// that holds words on its stack while others collect.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap_fixture.h"
#include "kernel/locks/c_locks.h"
#include "kernel/locks/tls.h"
#include "kernel/tasks/task_table.h"
#include "tests/support/kernel_thread.h"

namespace vt::kernel {

// An address stored complemented, so that no word of the tests' stacks
// points into the heap because of it.
class Hidden {
public:
    Hidden() = default;
    explicit Hidden(const void* p) : v_(~reinterpret_cast<uint32_t>(p)) {}
    uint32_t block() const { return ~v_ - 4; }  // of an object address
    uint32_t complemented(int32_t offset = 0) const { return v_ - static_cast<uint32_t>(offset); }  // of address + offset
    template <class T>
    T* get() const { return reinterpret_cast<T*>(~v_); }

private:
    uint32_t v_ = ~0u;
};

// Overwrites the stack below the caller's frame, where earlier calls left
// heap addresses that would keep their objects.
[[gnu::noinline]] inline void ClearStackBelow() {
    volatile uint32_t area[8192];
    for (volatile uint32_t& w : area) w = 0;
}

// A collection as compiled code starts it, from a clean stack.
inline void CleanCollect(bool full = true) {
    ClearStackBelow();
    full ? Kernel_Collect() : Kernel_FastCollect();
}

// Each test's frame starts on a cleared stack, so that no word left there
// by an earlier test keeps an object of this test's heap.
class Collector : public testing::Test {
protected:
    void SetUp() override { ClearStackBelow(); }
};

// Whether an allocated (not free) block starts at blk.
inline bool Allocated(uint32_t blk) {
    for (Cluster c = root; c; c = c->next) {
        uint32_t b = BlockArea(c), end = AreaEnd(c);
        for (; b < end && b <= blk; b += LengthOf(b))
            if (b == blk) return !IsFree(b);
    }
    return false;
}

// The start of every allocated block, ascending: one walk of the heap.
inline std::vector<uint32_t> AllocatedBlocks() {
    std::vector<uint32_t> blocks;
    for (Cluster c = root; c; c = c->next) {
        uint32_t b = BlockArea(c), end = AreaEnd(c);
        for (; b < end; b += LengthOf(b))
            if (!IsFree(b)) blocks.push_back(b);
    }
    return blocks;
}

// The checks of an object that must die, in frames of their own: its
// address left in the test's frame would keep it.
[[gnu::noinline]] inline bool Allocated(const Hidden& h) { return Allocated(h.block()); }
[[gnu::noinline]] inline bool IsFree(const Hidden& h) { return IsFree(h.block()); }
[[gnu::noinline]] inline uint32_t LengthOf(const Hidden& h) { return LengthOf(h.block()); }

// The state every sweep leaves: no marks, allocated equal to the blocks
// kept, no two free blocks side by side, every free block on the list of
// its size, and every list ascending.
inline testing::AssertionResult SweptHeap() {
    int64_t kept = 0;
    size_t freeBlocks = 0;
    for (Cluster c = root; c; c = c->next) {
        bool lastFree = false;
        uint32_t b = BlockArea(c), end = AreaEnd(c);
        for (; b < end; b += LengthOf(b)) {
            if (Marked(b) || TagOf(b) & abi::tagBit::mark) return testing::AssertionFailure() << "a mark left at " << b;
            bool isFree = IsFree(b);
            if (isFree && lastFree) return testing::AssertionFailure() << "free neighbours at " << b;
            if (!isFree) kept += LengthOf(b);
            freeBlocks += isFree;
            lastFree = isFree;
        }
    }
    if (kept != AllocatedSum()) return testing::AssertionFailure() << "allocated " << AllocatedSum() << ", kept " << kept;
    size_t listed = 0;
    std::string wrong;
    ForEachFreeList([&](FreeDesc* head, int i) {
        if (i >= exactLists && (head != sentinel) != static_cast<bool>(large.nonEmpty[(i - exactLists) / 32] & 1u << (i - exactLists) % 32))
            wrong = "bin " + std::to_string(i - exactLists) + " has a wrong bit";
        for (FreeDesc* f = head; f != sentinel && wrong.empty(); f = f->next, ++listed) {
            if (ListOf(f->size) != i) wrong = "block of list " + std::to_string(ListOf(f->size)) + " on " + std::to_string(i);
            else if (f->next != sentinel && f->next < f) wrong = "list " + std::to_string(i) + " descends";
        }
    });
    if (!wrong.empty()) return testing::AssertionFailure() << wrong;
    if (listed != freeBlocks) return testing::AssertionFailure() << listed << " listed of " << freeBlocks << " free blocks";
    return testing::AssertionSuccess();
}

// A kernel thread that holds words on its stack until released. It is
// given them complemented and turns them back on its own stack only.
class Holder {
public:
    explicit Holder(std::vector<uint32_t> complemented) : words_(std::move(complemented)) {
        thread_.Start(Hold, this);
        while (!ready_) Sleep(0);
    }
    ~Holder() { Release(); }
    void Release() {
        if (release_) return;
        release_ = 1;
        EXPECT_TRUE(thread_.WaitFor(10000));
    }
    KernelThread& thread() { return thread_; }

private:
    static void Hold(void* p) {
        auto* self = static_cast<Holder*>(p);
        [[maybe_unused]] volatile uint32_t held[4096];
        for (size_t i = 0; i < self->words_.size(); ++i) held[i] = ~self->words_[i];
        self->words_.assign(self->words_.size(), 0);
        self->ready_ = 1;
        while (!self->release_) Sleep(1);
        held[0] = 0;
    }

    std::vector<uint32_t> words_;
    volatile LONG ready_ = 0, release_ = 0;
    KernelThread thread_;
};

}  // namespace vt::kernel
