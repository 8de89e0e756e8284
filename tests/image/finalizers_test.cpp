// Finalizers and weak pointers in the kernel's own view, each in a heap of
// the test's own. Objects that must die are made in frames that have
// returned and are remembered only complemented.
#include <gtest/gtest.h>

#include <vector>

#include "collector_fixture.h"
#include "test_types.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

using tests::NewNode;
using tests::NewNoted;
using tests::NodeRec;
using tests::NotedRec;
namespace noted = tests::noted;

std::vector<int32_t> Noted() { return {tests::notedLog, tests::notedLog + tests::notedCount}; }

struct Made {
    int32_t id, action;
};

[[gnu::noinline]] std::vector<Hidden> MakeNoted(std::initializer_list<Made> made) {
    std::vector<Hidden> objects;
    for (Made m : made) objects.emplace_back(NewNoted(m.id, m.action));
    return objects;
}

// Whether the global holds h, intact: compared in a frame of its own.
[[gnu::noinline]] bool Rescued(const Hidden& h, int32_t id) {
    return KernelTests_rescued == h.get<NotedRec>() && KernelTests_rescued->id == id;
}

class Finalizers : public testing::Reports {
protected:
    void SetUp() override {
        testing::Reports::SetUp();
        ClearStackBelow();
        tests::ForgetNoted();
    }
    void TearDown() override {
        tests::ForgetNoted();
        testing::Reports::TearDown();
    }
};

}  // namespace

TEST_F(Finalizers, DeadObjectsAreFinalizedNewestFirstOnceAndFreedByTheNextCollection) {
    ScopedHeap h(false);
    std::vector<Hidden> made = MakeNoted({{1, noted::note}, {2, noted::note}, {3, noted::note}});
    NotedRec* volatile kept = NewNoted(4);
    CleanCollect();
    EXPECT_EQ(Noted(), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(Kernel_hotFinalizers, nullptr);
    for (const Hidden& o : made) EXPECT_TRUE(Allocated(o)) << "a finalized object lives until the next collection";
    CleanCollect();
    EXPECT_EQ(Noted(), (std::vector<int32_t>{3, 2, 1}));
    for (const Hidden& o : made) EXPECT_FALSE(Allocated(o));
    EXPECT_TRUE(Allocated(Address(kept) - 4));
    EXPECT_TRUE(SweptHeap());
}

TEST_F(Finalizers, FastCollectFinalizesNothingAndWouldFinalizeSaysWhetherCollectWould) {
    ScopedHeap h(false);
    NotedRec* volatile kept = NewNoted(1);
    CleanCollect(false);
    EXPECT_FALSE(Kernel_WouldFinalize());
    std::vector<Hidden> made = MakeNoted({{2, noted::note}});
    CleanCollect(false);
    EXPECT_TRUE(Kernel_WouldFinalize());
    EXPECT_TRUE(Noted().empty());
    EXPECT_TRUE(Allocated(made[0]));
    CleanCollect();
    EXPECT_EQ(Noted(), std::vector<int32_t>{2});
    EXPECT_FALSE(Kernel_WouldFinalize());
    EXPECT_TRUE(Allocated(Address(kept) - 4));
}

TEST_F(Finalizers, AResurrectedObjectIsNotFinalizedAgain) {
    ScopedHeap h(false);
    std::vector<Hidden> made = MakeNoted({{7, noted::rescue}});
    CleanCollect();
    ASSERT_TRUE(Rescued(made[0], 7));
    CleanCollect();
    CleanCollect();
    EXPECT_TRUE(Allocated(made[0])) << "the global keeps it";
    EXPECT_TRUE(Rescued(made[0], 7));
    KernelTests_rescued = nullptr;
    CleanCollect();
    EXPECT_FALSE(Allocated(made[0]));
    EXPECT_EQ(Noted(), std::vector<int32_t>{7});
}

TEST_F(Finalizers, ATrappingFinalizerDoesNotStopTheNext) {
    ScopedHeap h(false);
    MakeNoted({{1, noted::note}, {2, noted::halt}, {3, noted::note}});
    int32_t traps = CurrentTLS()->trapCount;
    CleanCollect();
    EXPECT_EQ(Noted(), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(CurrentTLS()->trapCount, traps + 1);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #034"});
}

// Two threads collect while a third empties the pending list: each entry
// is finalized exactly once.
TEST_F(Finalizers, ConcurrentCollectionsFinalizeEveryEntryOnce) {
    ScopedHeap h(false);
    constexpr int n = 3000;
    [] {
        for (int i = 0; i < n; ++i) NewNoted(i);
    }();
    struct Collecting {
        static void Run(void*) {
            for (int i = 0; i < 5; ++i) CleanCollect();
        }
    };
    KernelThread a, b;
    a.Start(Collecting::Run, nullptr);
    b.Start(Collecting::Run, nullptr);
    ASSERT_TRUE(a.WaitFor(60000));
    ASSERT_TRUE(b.WaitFor(60000));
    // Ended: an idle thread's stack is scanned, and the frames of its wait
    // may hold stale words of its collections that would keep an object.
    a.Finish();
    b.Finish();
    CleanCollect();
    std::vector<int> times(n);
    for (int32_t id : Noted()) ++times[static_cast<size_t>(id)];
    int once = 0;
    for (int t : times) once += t == 1;
    EXPECT_EQ(once, n);
    EXPECT_EQ(tests::notedCount, n);
}

namespace {

struct Weak {
    WeakPointer pointer;
    Hidden target;
};

// A weak pointer to a node that nothing else reaches.
[[gnu::noinline]] Weak MakeWeak() {
    NodeRec* target = NewNode();
    return {Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(target))), Hidden(target)};
}

// The target, complemented: a dead target's address must not stay on the stack.
[[gnu::noinline]] uint32_t TargetOf(WeakPointer w) {
    volatile uint32_t p = 1;
    Kernel_WeakPointer_Target(w, reinterpret_cast<void**>(const_cast<uint32_t*>(&p)));
    uint32_t complemented = ~p;
    p = 0;
    return complemented;
}

int WeakItems() {
    int n = 0;
    for (WeakList i = Kernel_weaks; i; i = i->next) ++n;
    return n;
}

}  // namespace

TEST_F(Finalizers, AWeakPointerIsClearedAfterEitherCollectionAndKeepsALiveTarget) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "Collect" : "FastCollect");
        ScopedHeap h(false);
        NodeRec* volatile live = NewNode();
        WeakPointer volatile toLive = Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(live)));
        Weak dead = MakeWeak();
        WeakPointer volatile toDead = dead.pointer;
        EXPECT_EQ(TargetOf(toDead), dead.target.complemented());
        CleanCollect(full);
        EXPECT_EQ(TargetOf(toDead), ~0u);
        EXPECT_FALSE(Allocated(dead.target)) << "a weak pointer does not keep its target";
        EXPECT_EQ(TargetOf(toLive), ~Address(live));
        EXPECT_EQ(WeakItems(), 1);
    }
}

namespace {

// Two weak pointers, made one after the other, whose items lie side by side
// in the list; the pointers themselves die too.
[[gnu::noinline]] void MakeTwoDeadWeaks(NodeRec* target) {
    Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(NewNode())));
    Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(target)));
}

}  // namespace

TEST_F(Finalizers, TwoAdjacentDeadWeakItemsAreBothRemoved) {
    ScopedHeap h(false);
    NodeRec* volatile live = NewNode();
    WeakPointer volatile first = Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(live)));
    MakeTwoDeadWeaks(live);
    WeakPointer volatile last = Kernel_NewWeakPointer(reinterpret_cast<void*>(Address(live)));
    ASSERT_EQ(WeakItems(), 4);
    CleanCollect();
    EXPECT_EQ(WeakItems(), 2);
    EXPECT_EQ(TargetOf(first), ~Address(live));
    EXPECT_EQ(TargetOf(last), ~Address(live));
    EXPECT_TRUE(SweptHeap());
}

}  // namespace vt::kernel
