// The threads' block caches against collections and the exclusive lock:
// allocating threads stamp every block they get and check the stamps of
// those they hold, while a thread loops the exclusive lock and collects,
// until each allocating thread has done its rounds while the locking thread
// did its own.
// Under each exclusive lock every block of the heap must be on a shared
// list or counted as allocated: a block kept in a cache there is lost to
// the holder, one on a list and in a cache would be handed out twice.
#include <gtest/gtest.h>

#include "collector_fixture.h"
#include "kernel/locks/gate.h"
#include "tests/support/kernel_thread.h"
#include "watchdog.h"

namespace vt::kernel {

namespace {

constexpr int allocating = 4;
constexpr int held = 96;  // blocks each thread holds at once, on its stack
constexpr LONG allocatingRounds = 60;
constexpr LONG lockingRounds = 60;  // a collection every fourth
constexpr DWORD farLimitMs = 200000;

volatile LONG lockRounds, allocatorsDone;

struct Allocating {
    uint32_t stamp;
    LONG rounds = 0, unclear = 0, overwritten = 0, failed = 0;
};

// Blocks of 16 to 112 bytes, all from the cache of their size. Every word
// but the tag holds the thread's stamp and the block's address while the
// thread holds it.
void Allocate(void* p) {
    auto* a = static_cast<Allocating*>(p);
    uint32_t volatile blocks[held] = {};
    while (a->rounds < allocatingRounds || lockRounds < lockingRounds) {
        for (int k = 0; k < held; ++k) {
            int32_t size = 12 + 16 * (k % cachedLists);
            FreeDesc* b = Take(size);
            if (!b) {
                ++a->failed;
                continue;
            }
            uint32_t* words = reinterpret_cast<uint32_t*>(b);
            for (int w = 1; w <= size / 4; ++w) {
                if (words[w] != 0) ++a->unclear;
                words[w] = a->stamp ^ Address(b);
            }
            blocks[k] = Address(b);
        }
        for (int k = 0; k < held; ++k) {
            uint32_t* words = reinterpret_cast<uint32_t*>(blocks[k]);
            if (!words) continue;
            for (int w = 1; w <= (12 + 16 * (k % cachedLists)) / 4; ++w)
                if (words[w] != (a->stamp ^ blocks[k])) ++a->overwritten;
            blocks[k] = 0;
        }
        ++a->rounds;
    }
    InterlockedIncrement(&allocatorsDone);
}

// The bytes of the shared lists, walked at most as far as the heap has blocks.
int64_t ListBytes(int64_t area) {
    int64_t bytes = 0;
    ForEachFreeList([&](FreeDesc* head, int) {
        for (FreeDesc* b = head; b != sentinel && bytes <= area; b = b->next) bytes += b->size + 4;
    });
    return bytes;
}

struct Locking {
    LONG rounds = 0, unaccounted = 0;
};

void LockAndCollect(void* p) {
    auto* l = static_cast<Locking*>(p);
    while (allocatorsDone < allocating) {
        LockExclusive();
        int64_t area = (root->size - clusterHead) / blockUnit * blockUnit;
        if (ListBytes(area) + AllocatedSum() != area) ++l->unaccounted;
        UnlockExclusive();
        ++l->rounds;
        InterlockedIncrement(&lockRounds);
        if (l->rounds % 4 == 0) CleanCollect(l->rounds % 8 == 0);
        Sleep(1);
    }
}

}  // namespace

TEST(ThreadCaches, ABlockInACacheIsNeitherLostNorHandedOutTwiceAcrossCollectionsAndTheExclusiveLock) {
    testing::Watchdog dog("the thread caches test", farLimitMs);
    ScopedHeap h(false);
    lockRounds = 0;
    allocatorsDone = 0;
    Allocating a[allocating];
    KernelThread threads[allocating];
    for (int i = 0; i < allocating; ++i) {
        a[i].stamp = 0x5A000000u + static_cast<uint32_t>(i);
        threads[i].Start(Allocate, &a[i]);
    }
    Locking l;
    KernelThread locker;
    locker.Start(LockAndCollect, &l);
    for (KernelThread& t : threads) t.Wait();
    locker.Wait();
    EXPECT_EQ(l.unaccounted, 0) << "under the exclusive lock every block is on a list or allocated";
    for (const Allocating& x : a) {
        SCOPED_TRACE(x.stamp);
        EXPECT_EQ(x.failed, 0);
        EXPECT_EQ(x.unclear, 0) << "a block handed out was not cleared";
        EXPECT_EQ(x.overwritten, 0) << "a block was handed out while another thread held it";
    }
    EXPECT_EQ(GateCount(), 0);
    CleanCollect();
    EXPECT_TRUE(SweptHeap());
}

}  // namespace vt::kernel
