// What a trap does to the c-locks of the trapping thread: every kind but
// the exclusive one is released, to the last level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "trap_test_support.h"

namespace vt::kernel {

using testing::FreeInAnotherThread;
using testing::TryOnMain;

namespace {

using Take = void(__stdcall*)();

// A TryHandler: takes the c-lock `times` times, then halts with 20.
void __stdcall TakeAndHalt(int32_t take, int32_t times, int32_t) {
    // The lock routine arrives as an integer because a TryHandler has only int32_t parameters; in
    // 32-bit code the cast back loses nothing.
    for (int32_t i = 0; i < times; ++i) reinterpret_cast<Take>(take)();
    // The locks are still held here, so that whatever releases them is the trap handling and not
    // this procedure.
    Trap<trap::badArgument>();
}

abi::TLS TakeAndTrap(Take take, int32_t times) { return TryOnMain(TakeAndHalt, reinterpret_cast<int32_t>(take), times); }

class TrapsAndCLocks : public testing::Reports {};

}  // namespace

TEST_F(TrapsAndCLocks, ATrapReleasesEveryLevelOfThePlainAndHeapReadLocks) {
    struct Case {
        const char* what;
        Take take;
        int32_t times;
        // The critical section behind the c-lock, tried from another thread after the trap.
        CRITICAL_SECTION* cs;
    } cases[] = {
        {"module list, twice", Kernel_cLockModList, 2, &moduleCS},
        {"task list", Kernel_cLockTaskList, 1, &tasksCS},
        {"trap info, three times", Kernel_cLockTrapInfo, 3, &trapInfoCS},
        {"heap for read", Kernel_cLockHeapForRead, 1, &heapCS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        abi::TLS r = TakeAndTrap(c.take, c.times);
        EXPECT_EQ(r.err, 20);
        EXPECT_EQ(r.lockCount, 0);
        // A critical section needs one leave for each enter: after three takes of the trap info
        // lock, a single release would leave it owned two levels deep.
        EXPECT_TRUE(FreeInAnotherThread(*c.cs));
        EXPECT_TRUE(FreeInAnotherThread(moduleCS));
        EXPECT_TRUE(FreeInAnotherThread(trapCS));
        EXPECT_EQ(modCScount, 0);
        EXPECT_EQ(newGate, 0);
        EXPECT_EQ(weaksCS, 0);
    }
    // Four cases with one halt each, so four reports.
    EXPECT_EQ(FirstLines(), std::vector<std::string>(4, "trap #020"));
}

TEST_F(TrapsAndCLocks, AnExclusiveLockStaysHeld) {
    abi::TLS r = TakeAndTrap(Kernel_cLockExclusive, 1);
    // Read while the lock is held; the expectations follow its release.
    bool heldAfterTrap = ThreadRecord().lockCount == 1;
    LONG gateAfterTrap = newGate;
    bool othersKeptOut = true;
    // Tried from another thread, since a critical section lets its own owner enter again. All six
    // must be refused; one that was free makes the result false for good.
    for (CRITICAL_SECTION* cs : {&moduleCS, &trapCS, &heapCS, &tasksCS, &listsCS, &trapInfoCS})
        othersKeptOut &= !FreeInAnotherThread(*cs);
    // The trap left the lock held, so it must be given back here, or other threads and later tests
    // would be kept out.
    Kernel_cUnlockExclusive();

    EXPECT_EQ(r.err, 20);
    EXPECT_TRUE(heldAfterTrap);
    EXPECT_EQ(gateAfterTrap, 1);
    EXPECT_TRUE(othersKeptOut);
    EXPECT_EQ(ThreadRecord().lockCount, 0);
    EXPECT_TRUE(FreeInAnotherThread(moduleCS));
    EXPECT_TRUE(FreeInAnotherThread(trapCS));
    EXPECT_EQ(newGate, 0);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #020"});
}

}  // namespace vt::kernel

namespace vt::kernel {

namespace {

// A TryHandler: takes the c-lock `take` (if any), then releases the module list lock.
void __stdcall ReleaseModListHolding(int32_t take, int32_t, int32_t) {
    // With take 0 no lock is held, so the release that follows has no level to give up; with the
    // task list it meets a lock of another kind.
    if (take) reinterpret_cast<Take>(take)();
    Kernel_cUnlockModList();
}

class UnbalancedRelease : public testing::Reports {};

}  // namespace

TEST_F(UnbalancedRelease, AReleaseOfAKindNotHeldTrapsAndLeavesNothing) {
    struct Case {
        const char* what;
        Take held;
        CRITICAL_SECTION* cs;
    } cases[] = {
        {"nothing held", nullptr, &moduleCS},
        {"the task list held", Kernel_cLockTaskList, &tasksCS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        abi::TLS r = TryOnMain(ReleaseModListHolding, reinterpret_cast<int32_t>(c.held));
        EXPECT_EQ(r.err, 20);
        EXPECT_EQ(r.lockCount, 0);
        EXPECT_EQ(modCScount, 0) << "the module lock was not left by a thread that did not hold it";
        EXPECT_TRUE(FreeInAnotherThread(moduleCS));
        // In the second case the task list lock was properly taken, and it is the trap that
        // releases it.
        EXPECT_TRUE(FreeInAnotherThread(*c.cs));
    }
    EXPECT_EQ(FirstLines(), std::vector<std::string>(2, "trap #020"));
}

}  // namespace vt::kernel
