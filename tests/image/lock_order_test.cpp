// The lock order as the kernel applies it: which threads may take the
// exclusive lock (and so collect in the slow path), and the check that ends
// a process taking a lock against the order.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "trap_test_support.h"

namespace vt::kernel {

TEST(LockOrder, OnlyAThreadHoldingTheFirstSectionsOfTheExclusiveSequenceMayTakeTheExclusiveLock) {
    struct Case {
        const char* what;
        std::vector<CRITICAL_SECTION*> held;
        bool may;
    } cases[] = {
        {"nothing", {}, true},
        {"moduleCS", {&moduleCS}, true},
        {"moduleCS and trapCS", {&moduleCS, &trapCS}, true},
        {"trapCS (a trap viewer)", {&trapCS}, false},
        {"tasksCS (the task-list lock)", {&tasksCS}, false},
        {"trapInfoCS (the trap-info lock)", {&trapInfoCS}, false},
        {"trapCS and listsCS (a trap checker)", {&trapCS, &listsCS}, false},
        {"moduleCS, trapCS and heapCS (the heap read lock)", {&moduleCS, &trapCS, &heapCS}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool may = true;
        testing::RunInKernelThread([&] {
            for (CRITICAL_SECTION* cs : c.held) Enter(*cs);
            may = MayLockExclusive();
            for (auto cs = c.held.rbegin(); cs != c.held.rend(); ++cs) Leave(**cs);
        });
        EXPECT_EQ(may, c.may);
    }
}

TEST(LockOrder, TheHolderOfTheExclusiveLockIsKnown) {
    EXPECT_FALSE(HoldsExclusiveLock());
    LockExclusive();
    bool held = HoldsExclusiveLock(), may = MayLockExclusive();
    UnlockExclusive();
    EXPECT_TRUE(held);
    EXPECT_TRUE(may);
    EXPECT_FALSE(HoldsExclusiveLock());
}

// Run alone (tests/CMakeLists.txt): the check ends the process.
TEST(LockOrderCheck, ASectionTakenAfterALaterOneEndsTheProcess) {
    Enter(heapCS);
    Enter(moduleCS);
    ADD_FAILURE() << "moduleCS was entered while holding heapCS";
    Leave(moduleCS);
    Leave(heapCS);
}

}  // namespace vt::kernel
