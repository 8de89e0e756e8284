// Kernel threads build checksummed trees, weak pointers and finalizable
// records while their own allocations and a collecting thread run
// collections, until each has built its trees and the collecting thread has
// collected a number of times meanwhile. Every tree still held must be whole,
// every weak pointer must name its target while it is held, and every dead
// finalizable record must be finalized exactly once (or still be registered,
// kept by a stale word of a stack, which a conservative scan allows).
#include <gtest/gtest.h>

#include <vector>

#include "collector_fixture.h"
#include "test_types.h"
#include "watchdog.h"

namespace vt::kernel {

namespace {

using tests::NodeRec;
using tests::NotedRec;

constexpr int workers = 4;
constexpr int treesPerWorker = 6000;
constexpr LONG leastCollections = 20;
constexpr DWORD farLimitMs = 200000;
constexpr int heldTrees = 48;
constexpr int heldNoted = 8;
constexpr int notedPerWorker = 4000;  // within the finalizer log

struct Random {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A tree whose every node's sum is its value plus its subtrees' sums.
NodeRec* Build(Random& r, int depth) {
    NodeRec* n = tests::NewNode();
    if (!n) return nullptr;
    n->value = static_cast<int32_t>(r.Next() & 0xFFFF);
    n->sum = n->value;
    if (depth > 0) {
        n->a = Build(r, depth - 1);
        if (r.Next() & 1) n->b = Build(r, depth - 1);
        if (n->a) n->sum += n->a->sum;
        if (n->b) n->sum += n->b->sum;
    }
    return n;
}

bool Whole(const NodeRec* n) {
    if (!n) return true;
    int32_t sum = n->value + (n->a ? n->a->sum : 0) + (n->b ? n->b->sum : 0);
    return sum == n->sum && Whole(n->a) && Whole(n->b);
}

volatile LONG collections, workersDone;

struct Worker {
    int index = 0;
    LONG broken = 0, weakWrong = 0, built = 0, failed = 0;
    int32_t dropped[notedPerWorker];
    int nDropped = 0, made = 0;
    int32_t heldIds[heldNoted];
    int nHeld = 0;
};

void Work(void* p) {
    auto* w = static_cast<Worker*>(p);
    Random r{0x9E3779B9u * static_cast<uint32_t>(w->index + 1)};
    NodeRec* volatile trees[heldTrees] = {};
    WeakPointer volatile weaks[heldTrees] = {};
    NotedRec* volatile noted[heldNoted] = {};
    while (w->built + w->failed < treesPerWorker || collections < leastCollections) {
        int i = static_cast<int>(r.Next() % heldTrees);
        NodeRec* old = trees[i];
        if (old && !Whole(old)) ++w->broken;
        if (old && weaks[i]) {
            uint32_t target = 1;
            Kernel_WeakPointer_Target(weaks[i], reinterpret_cast<void**>(&target));
            if (target != Address(old)) ++w->weakWrong;
        }
        NodeRec* t = Build(r, static_cast<int>(r.Next() % 9));
        if (!t) {
            ++w->failed;
            continue;
        }
        trees[i] = t;
        weaks[i] = Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(t)));
        ++w->built;
        if (w->made < notedPerWorker && (r.Next() & 7) == 0) {
            int k = static_cast<int>(r.Next() % heldNoted);
            if (noted[k]) w->dropped[w->nDropped++] = noted[k]->id;
            noted[k] = tests::NewNoted(w->index * notedPerWorker + w->made++);
        }
    }
    for (NodeRec* t : trees)
        if (!Whole(t)) ++w->broken;
    for (NotedRec* n : noted)
        if (n) w->heldIds[w->nHeld++] = n->id;
    InterlockedIncrement(&workersDone);
}

void CollectWhileWorkersRun(void*) {
    while (workersDone < workers) {
        CleanCollect(collections % 3 != 0);
        InterlockedIncrement(&collections);
        Sleep(5);
    }
}

class CollectorStress : public Collector {
protected:
    void SetUp() override {
        Collector::SetUp();
        tests::ForgetNoted();
    }
    void TearDown() override { tests::ForgetNoted(); }
};

}  // namespace

TEST_F(CollectorStress, ThreadsBuildingTreesWhileCollectionsRunLoseAndCorruptNothing) {
    testing::Watchdog dog("the collector stress test", farLimitMs);
    ScopedHeap h(false);
    collections = 0;
    workersDone = 0;
    std::vector<Worker> w(workers);
    KernelThread threads[workers];
    for (int i = 0; i < workers; ++i) {
        w[static_cast<size_t>(i)].index = i;
        threads[i].Start(Work, &w[static_cast<size_t>(i)]);
    }
    KernelThread collector;
    collector.Start(CollectWhileWorkersRun, nullptr);
    for (KernelThread& t : threads) t.Wait();
    collector.Wait();
    CleanCollect();
    CleanCollect();
    std::vector<int> times(workers * notedPerWorker);
    for (int i = 0; i < tests::notedCount; ++i) ++times[static_cast<size_t>(tests::notedLog[i])];
    // A record a stale word on a stack still keeps is registered still.
    std::vector<bool> registered(times.size());
    for (FList e = Kernel_finalizers; e; e = e->next) registered[static_cast<size_t>(reinterpret_cast<NotedRec*>(e->blk + 4)->id)] = true;
    auto accounted = [&](int32_t id) { return times[static_cast<size_t>(id)] == 1 || (times[static_cast<size_t>(id)] == 0 && registered[static_cast<size_t>(id)]); };
    int stillRegistered = 0;
    for (const Worker& x : w) {
        SCOPED_TRACE(x.index);
        EXPECT_EQ(x.broken, 0);
        EXPECT_EQ(x.weakWrong, 0);
        EXPECT_EQ(x.failed, 0);
        EXPECT_GT(x.nDropped, 0);
        int right = 0;
        for (int k = 0; k < x.nDropped; ++k) right += accounted(x.dropped[k]);
        // The threads have ended: what they held is garbage now too.
        for (int k = 0; k < x.nHeld; ++k) right += accounted(x.heldIds[k]);
        EXPECT_EQ(right, x.nDropped + x.nHeld) << "every dead record is finalized once or still registered";
        for (int k = 0; k < x.nDropped; ++k) stillRegistered += registered[static_cast<size_t>(x.dropped[k])];
    }
    EXPECT_LT(stillRegistered, 10) << "only stale words keep dropped records";
    int total = 0;
    for (int t : times) total += t;
    EXPECT_EQ(total, tests::notedCount) << "nothing finalized that was not made";
    EXPECT_TRUE(SweptHeap());
}

}  // namespace vt::kernel
