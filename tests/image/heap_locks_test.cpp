// Where the heap meets the locks: allocating under the exclusive lock and
// under the heap read lock, and the gate's owner once the gate is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/locks/c_locks.h"
#include "heap_fixture.h"
#include "tests/support/kernel_thread.h"
#include "kernel/locks/tls.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

bool HeldByNobody(const CRITICAL_SECTION& cs) { return cs.OwningThread == nullptr; }

enum Misuse : int32_t { allocate, allocateAsRecordedOwner, lockExclusively };

void __stdcall MisuseTheReadLock(int32_t misuse, int32_t, int32_t) {
    Kernel_cLockHeapForRead();
    if (misuse == allocateAsRecordedOwner) newGateOwner = GetCurrentThreadId();
    if (misuse == lockExclusively) LockExclusive();
    else Take(16);
}

// The blocks taken are kept live through collections by a heap array of
// traced pointers, which holds their objects.
struct Allocations {
    static constexpr int most = 200000;
    volatile LONG count = 0;
    volatile LONG stop = 0;
    uint32_t* objects;

    Allocations() {
        auto* header = reinterpret_cast<abi::ArrayHeader*>(Kernel_NewArr(abi::elemPtr, most, 1));
        header->len[0] = most;
        objects = reinterpret_cast<uint32_t*>(header->first);
    }
    FreeDesc* block(int i) const { return objects[i] ? BlockAt(objects[i] - 4) : nullptr; }
};

void AllocateUntilStopped(void* p) {
    auto* a = static_cast<Allocations*>(p);
    while (!a->stop && a->count < Allocations::most) {
        FreeDesc* b = Take(16);
        a->objects[a->count] = b ? Address(b) + 4 : 0;
        InterlockedIncrement(&a->count);
    }
}

// Waits, yielding, until the allocator has made progress beyond `since`.
bool ProgressBeyond(const Allocations& a, LONG since) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000;) {
        if (a.count > since || a.count == Allocations::most) return true;
        Sleep(0);
    }
    return false;
}

}  // namespace

class HeapReader : public testing::Reports {};

// The holder of the read lock closed the gate itself: allocating, also as
// the recorded owner of an earlier closing, or taking the exclusive lock
// would wait for itself. Each is trap 20, with nothing counted in.
TEST_F(HeapReader, AllocatingOrLockingExclusivelyIsTrap20) {
    ScopedHeap h(false);
    for (Misuse misuse : {allocate, allocateAsRecordedOwner, lockExclusively}) {
        SCOPED_TRACE(misuse);
        LONG allocatedBefore = AllocatedSum();
        abi::TLS r = testing::TryOnMain(MisuseTheReadLock, misuse);
        EXPECT_EQ(r.err, 20);
        EXPECT_EQ(GateCount(), 0);
        EXPECT_EQ(AllocatedSum(), allocatedBefore);
        while (ThreadRecord().lockCount > 0) Kernel_cUnlock();
        newGateOwner = 0;
        EXPECT_EQ(heapReader, 0u);
        EXPECT_EQ(newGate, 0);
        EXPECT_EQ(weaksCS, 0);
        for (const CRITICAL_SECTION* cs : {&moduleCS, &trapCS, &heapCS, &tasksCS}) EXPECT_TRUE(HeldByNobody(*cs));
    }
    EXPECT_EQ(FirstLines(), std::vector<std::string>(3, "trap #020"));
}

// A thread that closed the gate through the exclusive lock and opened it
// again is no longer its owner: the read lock's gate keeps it out too.
TEST(GateOwner, AFormerOwnerWaitsAtTheReadLocksGate) {
    ScopedHeap h(false);
    KernelThread former;
    former.Run([](void*) {
        LockExclusive();
        UnlockExclusive();
    }, nullptr);
    static volatile LONG passed;
    passed = 0;
    Kernel_cLockHeapForRead();
    former.Start([](void*) {
        Take(16);
        passed = 1;
    }, nullptr);
    Sleep(50);
    LONG passedWhileRead = passed;
    Kernel_cUnlock();
    former.Wait();
    EXPECT_EQ(passedWhileRead, 0);
    EXPECT_EQ(passed, 1);
}

// Another kernel thread allocates all the time; the main thread takes the
// exclusive lock again and again, and allocates under it, from the free
// lists and by growing the heap. While the lock is held the other thread
// allocates nothing and nothing is counted inside; after each release it
// goes on. No block is handed out twice.
TEST(ExclusiveLock, OthersWaitToAllocateAndGoOnAfterTheRelease) {
    ScopedHeap h(false);
    Allocations allocations;  // on this stack, where the collector finds its array
    Allocations* a = &allocations;
    std::vector<FreeDesc*> mine;
    KernelThread allocator;
    allocator.Start(AllocateUntilStopped, a);
    constexpr int rounds = 50;
    struct Hold {
        bool progressedBefore;
        LONG countAtTake, countAtRelease, inside;
        FreeDesc *small, *large;
    } holds[rounds];
    for (Hold& hold : holds) {
        hold.progressedBefore = ProgressBeyond(*a, a->count);
        Kernel_cLockExclusive();
        hold.countAtTake = a->count;
        hold.small = Take(16);
        hold.large = Take(256 * 1024);
        Sleep(1);
        hold.inside = GateCount();
        hold.countAtRelease = a->count;
        Kernel_cUnlockExclusive();
    }
    bool progressedAfter = ProgressBeyond(*a, a->count);
    a->stop = 1;
    allocator.Wait();

    for (const Hold& hold : holds) {
        EXPECT_TRUE(hold.progressedBefore);
        EXPECT_EQ(hold.countAtRelease, hold.countAtTake);
        EXPECT_EQ(hold.inside, 0);
        EXPECT_NE(hold.small, nullptr);
        EXPECT_NE(hold.large, nullptr);
        mine.push_back(hold.small);
        mine.push_back(hold.large);
    }
    EXPECT_TRUE(progressedAfter);
    std::vector<FreeDesc*> all;
    for (int i = 0; i < a->count; ++i) all.push_back(a->block(i));
    EXPECT_EQ(std::count(all.begin(), all.end(), nullptr), 0);
    all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a block handed out twice";
}

}  // namespace vt::kernel
