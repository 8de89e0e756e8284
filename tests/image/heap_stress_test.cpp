// Several kernel threads allocating at once, through both the fast path and
// the slow path that collects and grows the heap: no block is lost or
// handed out twice. Each thread keeps its live blocks on its own stack,
// where the collector finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/locks/gate.h"
#include "heap_fixture.h"
#include "tests/support/kernel_thread.h"

namespace vt::kernel {

namespace {

struct Taken {
    uint32_t block;
    int32_t size;
};

int32_t LengthOf(int32_t size) { return (size + 19) / 16 * 16; }

// A block's object words all hold the block's address while its owner has it.
bool Intact(const Taken& t) {
    const uint32_t* object = reinterpret_cast<const uint32_t*>(t.block) + 1;
    for (int32_t w = 0; w < (t.size + 3) / 4; ++w)
        if (object[w] != t.block) return false;
    return true;
}

struct Allocator {
    uint32_t seed;
    std::vector<Taken> live;  // what the thread held at the end
    int64_t handedOut = 0;
    int notZeroed = 0;
    int damaged = 0;
    int failed = 0;
};

constexpr size_t liveBlocksPerThread = 20000;
// Each thread's own blocks fill up three times over: most are given back and taken again.
constexpr int64_t handedOutPerThread = 3 * liveBlocksPerThread;
constexpr int threads = 4;
volatile LONG finished;

// Gives a block back as the sweep would, counted in like an allocation.
void GiveBack(const Taken& t) { ReturnBlock(BlockAt(t.block), LengthOf(t.size)); }

void AllocateMany(void* arg) {
    auto* a = static_cast<Allocator*>(arg);
    Taken live[liveBlocksPerThread];
    size_t n = 0;
    uint32_t seed = a->seed;
    for (int64_t round = 0; round < handedOutPerThread; ++round) {
        seed = seed * 1103515245 + 12345;
        if (n == liveBlocksPerThread) {
            size_t victim = (seed >> 8) % n;
            if (!Intact(live[victim]) || BlockAt(live[victim].block)->tag != RawTag(live[victim].size)) ++a->damaged;
            GiveBack(live[victim]);
            live[victim] = live[--n];
        }
        // Mostly small objects, now and then one for list 7.
        int32_t size = (seed >> 16) % 8 == 0 ? static_cast<int32_t>(seed >> 20 & 1023) : static_cast<int32_t>(seed >> 24 & 127);
        uint32_t tag = RawTag(size);
        FreeDesc* b = NewBlock(size);
        if (!b) {
            ++a->failed;
            continue;
        }
        uint32_t* object = reinterpret_cast<uint32_t*>(b) + 1;
        for (int32_t i = 0; i < (size + 3) / 4; ++i) {
            if (object[i] != 0) ++a->notZeroed;
            object[i] = Address(b);
        }
        b->tag = tag;
        LeaveGate();
        live[n++] = {Address(b), size};
        ++a->handedOut;
    }
    // Its stack is where the collector finds its blocks: it stays until no
    // thread allocates any more.
    InterlockedIncrement(&finished);
    while (finished < threads) Sleep(1);
    a->live.assign(live, live + n);
}

}  // namespace

TEST(HeapStress, ConcurrentAllocationsAreDistinctZeroedAndTagged) {
    ScopedHeap h(false);
    finished = 0;
    Allocator allocators[threads];
    KernelThread workers[threads];
    for (int i = 0; i < threads; ++i) {
        allocators[i].seed = 0x10000 + 4 * static_cast<uint32_t>(i);
        workers[i].Start(AllocateMany, &allocators[i]);
    }
    for (KernelThread& w : workers) ASSERT_TRUE(w.WaitFor(60000));

    std::vector<Taken> all;
    int64_t lengths = 0, handedOut = 0;
    for (Allocator& a : allocators) {
        EXPECT_EQ(a.notZeroed, 0);
        EXPECT_EQ(a.damaged, 0);
        EXPECT_EQ(a.failed, 0);
        handedOut += a.handedOut;
        for (const Taken& t : a.live) {
            EXPECT_EQ(BlockAt(t.block)->tag, RawTag(t.size));
            lengths += LengthOf(t.size);
        }
        all.insert(all.end(), a.live.begin(), a.live.end());
    }
    EXPECT_GT(handedOut, static_cast<int64_t>(all.size()));  // blocks were given back and taken again
    EXPECT_EQ(lengths, AllocatedSum());
    EXPECT_GT(root->size, 262144);  // the slow path grew the heap meanwhile
    EXPECT_EQ(GateCount(), 0);
    std::sort(all.begin(), all.end(), [](const Taken& x, const Taken& y) { return x.block < y.block; });
    int overlaps = 0, overwritten = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i].block + static_cast<uint32_t>(LengthOf(all[i].size)) > all[i + 1].block) ++overlaps;
        if (!Intact(all[i])) ++overwritten;
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(overwritten, 0);
}

}  // namespace vt::kernel
