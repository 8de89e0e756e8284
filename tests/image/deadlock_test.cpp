// Situations in which two or three kernel threads once waited for each other
// for ever. Each test runs in a process of its own (tests/CMakeLists.txt)
// under a watchdog that ends the process with a message instead of a hang.
#include <gtest/gtest.h>

#include "abi/heap.h"
#include "collector_fixture.h"
#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/locks.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_hooks.h"
#include "tests/support/kernel_thread.h"
#include "test_types.h"
#include "trap_test_support.h"
#include "watchdog.h"

namespace vt::kernel {

using testing::AwaitOwnerThenSettle;
using testing::Watchdog;

namespace {

constexpr DWORD deadline = 20000;

// Larger than the first cluster: only the slow path can serve it.
constexpr int32_t growingBytes = 8 << 20;

int32_t NewBytes(int32_t n) { return reinterpret_cast<int32_t>(Kernel_NewArr(abi::elemInt8, n, 1)); }

void Spin(DWORD ms) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
    }
}

}  // namespace

// The thread counts itself in as PassGate does, but only after the locker
// has drained the gate (it holds weaksCS next), and is delayed before it
// reads the gate, as when it loses the processor there. A thread that the
// locker froze before it saw weaksCS taken misses the moment; it gives up
// once the lock is over, and the next round tries again.
TEST(Deadlocks, TheExclusiveLockEndsWithNoFrozenThreadCountedAtTheGate) {
    Watchdog dog("draining the gate under the exclusive lock", deadline);
    static volatile LONG over;
    for (int round = 0; round < 5; ++round) {
        over = 0;
        KernelThread t;
        t.Start(
            [](void*) {
                while (weaksCS == 0)
                    if (over) return;
                CountIn();
                Spin(300);
                if (newGate > 0) PassClosedGate();
                LeaveGate();
            },
            nullptr);
        LockExclusive();
        EXPECT_EQ(GateCount(), 0);
        DrainGate();  // as a collection or a detail directory under the lock does
        UnlockExclusive();
        over = 1;
        t.Wait();
        EXPECT_EQ(GateCount(), 0);
    }
}

namespace {

struct HeldAllocation {
    const char* what;
    void(__stdcall* take)();
    int32_t bytes;
    DWORD locker = 0;
    volatile LONG taken = 0;
    int32_t object = 0;
};

}  // namespace

// The holder of the lock allocates while another thread is inside
// LockExclusive, waiting for that lock.
TEST(Deadlocks, TheHolderOfTheTaskListOrTrapInfoLockAllocatesAgainstTheExclusiveLock) {
    Watchdog dog("allocating under the task-list or trap-info lock", deadline);
    HeldAllocation cases[] = {
        {"task list, fast path", Kernel_cLockTaskList, 16},
        {"task list, growing", Kernel_cLockTaskList, growingBytes},
        {"trap info, fast path", Kernel_cLockTrapInfo, 16},
        {"trap info, growing", Kernel_cLockTrapInfo, growingBytes},
    };
    for (HeldAllocation& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHeap h(false);
        c.locker = GetCurrentThreadId();
        KernelThread a;
        a.Start(
            [](void* p) {
                auto* c = static_cast<HeldAllocation*>(p);
                c->take();
                c->taken = 1;
                AwaitOwnerThenSettle(moduleCS, c->locker);
                c->object = NewBytes(c->bytes);
                Kernel_cUnlock();
            },
            &c);
        while (!c.taken) Sleep(1);
        LockExclusive();
        UnlockExclusive();
        a.Wait();
        EXPECT_NE(c.object, 0);
        EXPECT_EQ(a.record()->lockCount, 0);
    }
}

namespace {

struct {
    DWORD locker;
    volatile LONG viewing;
    int32_t record, bytes;
} viewer;

// Runs holding trapCS while the locker holds moduleCS and waits for trapCS.
void __stdcall AllocatingViewer() {
    viewer.viewing = 1;
    AwaitOwnerThenSettle(moduleCS, viewer.locker);
    viewer.bytes = NewBytes(growingBytes);
    viewer.record = reinterpret_cast<int32_t>(Kernel_NewRec(tests::TypeArg(KernelTests_Plain_rec_desc)));  // the first: it builds the details
}

void __stdcall Halt21(int32_t, int32_t, int32_t) { Trap<21>(); }

class DeadlocksInTraps : public testing::Reports {
protected:
    void TearDown() override {
        Kernel_InstallTrapViewer(nullptr);
        Reports::TearDown();
    }
    testing::FakeMainLoop mainLoop_;
};

}  // namespace

TEST_F(DeadlocksInTraps, AnInstalledViewerAllocatesAgainstTheExclusiveLock) {
    Watchdog dog("an allocating trap viewer", deadline);
    ScopedHeap h(false);
    viewer.locker = GetCurrentThreadId();
    Kernel_InstallTrapViewer(AllocatingViewer);
    KernelThread t;
    t.Start([](void*) { Kernel_Try(Halt21, 0, 0, 0); }, nullptr);
    while (!viewer.viewing) Sleep(1);
    LockExclusive();
    UnlockExclusive();
    t.Wait();
    EXPECT_EQ(t.record()->err, 21);
    EXPECT_NE(viewer.record, 0);
    EXPECT_NE(viewer.bytes, 0);
    EXPECT_TRUE(Boxes().empty());
}

namespace {

struct TrapUnderLock {
    DWORD locker;
    volatile LONG taken;
};

// Traps holding the task-list lock while the locker holds trapCS and waits for it.
void __stdcall TakeTaskListAndTrap(int32_t p, int32_t, int32_t) {
    auto* s = reinterpret_cast<TrapUnderLock*>(p);
    Kernel_cLockTaskList();
    s->taken = 1;
    AwaitOwnerThenSettle(trapCS, s->locker);
    Trap<trap::badArgument>();
}

}  // namespace

TEST_F(DeadlocksInTraps, ATrapUnderTheTaskListLockAgainstTheExclusiveLock) {
    Watchdog dog("a trap under the task-list lock", deadline);
    TrapUnderLock s{GetCurrentThreadId(), 0};
    KernelThread t;
    t.Start([](void* p) { Kernel_Try(TakeTaskListAndTrap, reinterpret_cast<int32_t>(p), 0, 0); }, &s);
    while (!s.taken) Sleep(1);
    LockExclusive();
    UnlockExclusive();
    t.Wait();
    EXPECT_EQ(t.record()->err, 20);
    EXPECT_EQ(t.record()->lockCount, 0);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #020"});
}

// The exclusive lock's holder allocates past the free lists: its slow path
// collects without taking the lock again, and the allocation returns.
TEST(Deadlocks, TheExclusiveHolderCollectsWhenItsAllocationMissesTheLists) {
    Watchdog dog("an allocation of the exclusive holder that collects", deadline);
    ScopedHeap h(false);
    struct Run {
        int32_t collectedBefore, collectedAfter;
        FreeDesc* block;
    } run{};
    KernelThread holder;
    holder.Start(
        [](void* p) {
            auto* r = static_cast<Run*>(p);
            Kernel_cLockExclusive();
            r->collectedBefore = lastCollect;
            Sleep(20);
            r->block = Take(1024 * 1024);
            r->collectedAfter = lastCollect;
            Kernel_cUnlockExclusive();
        },
        &run);
    holder.Wait();
    EXPECT_NE(run.block, nullptr);
    EXPECT_GT(run.collectedAfter, run.collectedBefore);
    EXPECT_TRUE(SweptHeap());
}

}  // namespace vt::kernel
