// The heap allocator: block sizes, free lists, growth, reducers, the
// process-heap mode, the allocation gate and module memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "heap_fixture.h"
#include "kernel/heap/block_starts.h"
#include "test_types.h"
#include "kernel/locks/tls.h"
#include "trap_test_support.h"
#include "watchdog.h"

namespace vt::kernel {

TEST(Heap, StartUpLeavesOneReservedClusterAndEmptyCounts) {
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(dllMem);
    EXPECT_EQ(Kernel_Root(), static_cast<int32_t>(Address(root)));
    EXPECT_EQ(root->next, nullptr);
    EXPECT_GE(root->size, 262144);
    EXPECT_EQ(root->size % 262144, 0);
    // 1.5 GiB, or the first of the sizes a sixteenth smaller each, in units
    // of 64 KiB, that could be reserved.
    int32_t r = 0x60000000;
    while (r > root->reserve) r = (r - r / 16) / 65536 * 65536;
    EXPECT_EQ(r, root->reserve);
    EXPECT_EQ(Kernel_Used(), used);
    EXPECT_EQ(Kernel_Allocated(), AllocatedSum());
    EXPECT_GE(used, total);
    EXPECT_EQ(sentinel->size, sentinelSize);
}

struct BlockSizeCase {
    int32_t request;
    int32_t blockLength;
};

TEST(Heap, RequestsAreRoundedToWholeBlocksWithTheirTag) {
    for (BlockSizeCase c : {BlockSizeCase{0, 16}, {12, 16}, {13, 32}, {100, 112}, {124, 128}, {1000, 1008}}) {
        SCOPED_TRACE(c.request);
        ScopedHeap h(false);
        FreeDesc* b = Take(c.request);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Address(b) % 16, 12u);
        EXPECT_EQ(Address(b), BlockArea(root));
        // The remainder of the split starts right behind the block, or,
        // for a size the thread's cache holds, behind the blocks cut for it.
        bool cached = OwnHeap() && c.blockLength <= 112;
        FreeDesc* rest = LargeHead();
        EXPECT_EQ(Address(rest), Address(b) + (cached ? cacheFill : 1) * c.blockLength);
        if (cached) {
            EXPECT_EQ(Address(OwnHeap()->cache[c.blockLength / 16 - 1]), Address(b) + c.blockLength);
        }
        EXPECT_EQ(rest->tag, Address(&rest->size));
        EXPECT_EQ(AllocatedSum(), c.blockLength);
    }
}

TEST(Heap, ObjectAreaIsClearedButAZeroRequestClearsNothing) {
    ScopedHeap h(false);
    SharedPath shared;
    FreeDesc* first = LargeHead();
    int32_t staleSize = first->size;
    FreeDesc* empty = Take(0);
    ASSERT_EQ(empty, first);
    EXPECT_EQ(empty->size, staleSize);

    FreeDesc* filler = Take(40);
    ASSERT_NE(filler, nullptr);
    uint32_t* words = reinterpret_cast<uint32_t*>(filler);
    for (int i = 1; i < 12; ++i) words[i] = 0xDEADBEEF;
    Insert(filler, 48);
    FreeDesc* again = Take(40);
    ASSERT_EQ(again, filler);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(words[i], 0u) << i;
    EXPECT_EQ(words[11], 0xDEADBEEF);  // past the object's words
}

TEST(Heap, ExactListServesFirstThenTheBigList) {
    ScopedHeap h(false);
    SharedPath shared;
    FreeDesc* freed = Take(100);
    ASSERT_NE(freed, nullptr);
    Insert(freed, 112);
    EXPECT_EQ(free[6].value, freed);
    EXPECT_EQ(Take(100), freed);
    EXPECT_EQ(free[6].value, sentinel);
    FreeDesc* big = LargeHead();
    FreeDesc* fromBig = Take(100);
    EXPECT_EQ(fromBig, big);
    EXPECT_EQ(Address(LargeHead()), Address(big) + 112);
}

TEST(Heap, SmallerListsAreNeverSearched) {
    ScopedHeap h(false);
    FreeDesc* small = Take(44);
    ASSERT_NE(small, nullptr);
    Insert(small, 48);
    ASSERT_EQ(free[2].value, small);
    FreeDesc* b = Take(60);
    EXPECT_NE(b, small);
    EXPECT_EQ(free[2].value, small);
}

// A thread's cache would be refilled from a block of a whole fill instead.
TEST(Heap, SplitRemainderGoesToTheListOfItsSize) {
    ScopedHeap h(false);
    SharedPath shared;
    FreeDesc* piece = Take(204);
    ASSERT_NE(piece, nullptr);
    Insert(piece, 208);
    ASSERT_EQ(LargeHead(), piece);  // its bin is below the big block's
    EXPECT_EQ(Take(100), piece);
    FreeDesc* rest = free[5].value;
    EXPECT_EQ(Address(rest), Address(piece) + 112);
    EXPECT_EQ(rest->size, 92);
    EXPECT_EQ(rest->tag, Address(&rest->size));
}

// Run alone (tests/CMakeLists.txt): the checked kernel ends the process when
// a block taken off a list is not a free block of that list.
TEST(HeapCheck, ABlockWithoutItsFreeTagTakenOffAListEndsTheProcess) {
    ScopedHeap h(false);
    SharedPath shared;
    FreeDesc* b = Take(44);
    ASSERT_NE(b, nullptr);
    Insert(b, 48);
    b->tag = 0;
    Take(44);
    ADD_FAILURE() << "a block without its free tag was handed out";
}

// Run alone, one a process (tests/CMakeLists.txt): the checked kernel ends
// the process when a collection finds the index of block starts wrong.
TEST(BlockIndexCheck, AStartRecordedInsideABlockEndsTheProcess) {
    ScopedHeap h(false);
    FreeDesc* b = Take(60);
    ASSERT_NE(b, nullptr);
    NoteBlockStart(Address(b) + 32);
    Kernel_FastCollect();
    ADD_FAILURE() << "a collection ran with a start recorded inside a block";
}

TEST(BlockIndexCheck, ABlockWithoutItsStartEndsTheProcess) {
    ScopedHeap h(false);
    FreeDesc* b = Take(60);
    ASSERT_NE(b, nullptr);
    uint32_t g = GranuleOf(Address(b));
    StartWord(g >> 5) &= ~GranuleBit(g);
    Kernel_FastCollect();
    ADD_FAILURE() << "a collection ran with a block whose start is not recorded";
}

// Free blocks of the given lengths, each taken from a fresh heap and
// inserted again; with dropTail, the rest of the heap's area is taken off the
// lists, so that no larger block waits behind them.
std::map<int32_t, std::vector<FreeDesc*>> FreeBlocks(std::initializer_list<std::pair<int32_t, int>> lengths, bool dropTail) {
    std::map<int32_t, std::vector<FreeDesc*>> made;
    for (auto [length, n] : lengths)
        for (int i = 0; i < n; ++i) made[length].push_back(Take(length - 4));
    if (dropTail) {
        EXPECT_NE(LastBlock(BlockArea(root) + static_cast<uint32_t>((root->size - clusterHead) / 16 * 16)), nullptr);
    }
    for (auto [length, n] : lengths)
        for (FreeDesc* b : made[length]) Insert(b, length);
    return made;
}

struct LargeFitCase {
    int32_t length;  // of the request's block
    int32_t taken;   // the length of the free block it gets
};

TEST(Heap, ALargeRequestTakesTheHeadOfTheSmallestBinThatFits) {
    // 1040 and 1264 share a bin, 1264 at its head.
    for (LargeFitCase c : {LargeFitCase{128, 176}, {176, 176}, {1008, 1008}, {1040, 1264}, {1100, 1264}, {1280, 1600}, {2000, 40000}}) {
        SCOPED_TRACE(c.length);
        ScopedHeap h(false);
        auto made = FreeBlocks({{176, 1}, {1008, 1}, {1040, 1}, {1264, 1}, {1600, 1}, {40000, 1}}, false);
        FreeDesc* b = Take(c.length - 4);
        EXPECT_EQ(b, made[c.taken][0]);
    }
}

// One bin holds many blocks too small for the request and, last, one that
// fits: a larger bin's head is taken rather than the whole bin walked, and
// without one the bin's fit is found.
TEST(Heap, ALongBinIsWalkedOnlyWhenNoLargerBinHoldsABlock) {
    for (bool larger : {true, false}) {
        SCOPED_TRACE(larger);
        ScopedHeap h(false);
        auto made = larger ? FreeBlocks({{1264, 1}, {1040, 40}, {1600, 1}}, true) : FreeBlocks({{1264, 1}, {1040, 40}}, true);
        ASSERT_EQ(LargeHead(), made[1040].back());
        LONG collections = collectionsDone;
        FreeDesc* b = Take(1260);
        EXPECT_EQ(b, larger ? made[1600][0] : made[1264][0]);
        EXPECT_EQ(collectionsDone, collections) << "served by the lists, without a collection";
    }
}

// Cut from the smallest block that fits, a refill would get one block.
TEST(Heap, AThreadsCacheIsRefilledFromABlockOfAWholeFill) {
    ScopedHeap h(false);
    ASSERT_NE(OwnHeap(), nullptr);
    FreeDesc* piece = Take(204);
    ASSERT_NE(piece, nullptr);
    Insert(piece, 208);
    FreeDesc* b = Take(100);
    EXPECT_NE(b, piece);
    EXPECT_EQ(LargeHead(), piece) << "left for a request of its size";
    int cached = 0;
    for (FreeDesc* c = OwnHeap()->cache[6]; c; c = c->next) ++cached;
    EXPECT_EQ(cached, cacheFill - 1);
}

TEST(Heap, LastBlockFindsOnlyTheBlockEndingAtTheLimit) {
    ScopedHeap h(false);
    FreeDesc* a = Take(28);
    FreeDesc* b = Take(28);
    Take(28);
    Insert(a, 32);
    Insert(b, 32);
    EXPECT_EQ(LastBlock(Address(b) + 8), nullptr);
    EXPECT_EQ(LastBlock(Address(b) + 32), b);
    EXPECT_EQ(free[1].value, a);  // the other block of the list stays
    EXPECT_EQ(LastBlock(Address(b) + 32), nullptr);
}

TEST(Heap, GrowthExtendsTheFreeBlockThatEndsAtTheOldEnd) {
    ScopedHeap h(false);
    int32_t oldSize = root->size;
    uint32_t oldEnd = BlockArea(root) + static_cast<uint32_t>((oldSize - clusterHead) / 16 * 16);
    FreeDesc* b = Take(300000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Address(b), BlockArea(root));  // the old free block, now longer
    EXPECT_GT(root->size, oldSize);
    EXPECT_EQ(root->size % 262144, 0);
    EXPECT_EQ(total, root->size);
    uint32_t newEnd = BlockArea(root) + static_cast<uint32_t>((root->size - clusterHead) / 16 * 16);
    FreeDesc* rest = LargeHead();
    EXPECT_EQ(Address(rest), Address(b) + 300016);
    EXPECT_EQ(Address(rest) + rest->size + 4, newEnd);
    EXPECT_GT(newEnd, oldEnd);
}

TEST(Heap, GrowthStartsANewBlockAtTheOldEndWhenTheLastBlockIsTaken) {
    ScopedHeap h(false);
    int32_t area = (root->size - clusterHead) / 16 * 16;
    FreeDesc* all = Take(area - 4);
    ASSERT_EQ(Address(all), BlockArea(root));
    ASSERT_EQ(LargeHead(), sentinel);
    FreeDesc* b = Take(1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Address(b), BlockArea(root) + static_cast<uint32_t>(area));
    EXPECT_EQ(Address(all), BlockArea(root)) << "kept by this frame through the collection";
}

// Half the reservation live, then a third more: one and a half times the
// two does not fit, the two themselves do.
// Under either policy.
TEST(Heap, GrowthUsesTheReservationToItsEndBeforeARequestFails) {
    for (GrowthPolicy policy : {standardGrowth, defaultGrowth}) {
        SCOPED_TRACE(policy.percentOfLive);
        ScopedHeap h(false, policy);
        int32_t r = root->reserve;
        FreeDesc* half = Take(r / 2);
        ASSERT_NE(half, nullptr);
        FreeDesc* third = Take(r / 3);
        EXPECT_NE(third, nullptr);
        EXPECT_LE(root->size, r);
        EXPECT_EQ(Address(half), BlockArea(root)) << "kept by this frame through the collections";
    }
}

struct GrowthCase {
    GrowthPolicy policy;
    LONG earlyCollections;  // of a miss right after a sweep
    int32_t smallestTotal;  // the heap after it
    bool giveBack;          // the blocks handed out since go back with ReturnBlock
};

// Right after a sweep a miss could free nothing: the standard policy
// collects all the same, the default one grows the heap, to at least its
// smallest heap. Once a quarter of the heap was handed out since, kept or
// given back to the lists (which only a sweep joins again), a miss
// collects under both.
TEST(Heap, AMissCollectsOnlyOnceTheBytesSinceTheSweepWarrantIt) {
    for (GrowthCase c : {GrowthCase{standardGrowth, 1, 0, false}, {defaultGrowth, 0, defaultGrowth.smallestHeap, false},
                          {defaultGrowth, 0, defaultGrowth.smallestHeap, true}}) {
        SCOPED_TRACE(::testing::Message() << c.policy.collectShare << (c.giveBack ? ", given back" : ""));
        ScopedHeap h(false, c.policy);
        Kernel_FastCollect();
        LONG before = collectionsDone;
        FreeDesc* big = Take(root->size);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(collectionsDone - before, c.earlyCollections);
        EXPECT_GE(total, c.smallestTotal);
        for (int64_t handedOut = 0; handedOut * 4 < total; handedOut += 1008) {
            FreeDesc* b = Take(1000);
            ASSERT_NE(b, nullptr);
            if (c.giveBack) ReturnBlock(b, 1008);
        }
        before = collectionsDone;
        EXPECT_NE(Take(total), nullptr);
        EXPECT_EQ(collectionsDone - before, 1);
        EXPECT_EQ(Address(big), BlockArea(root)) << "kept by this frame through the collection";
    }
}

TEST(Heap, RequestBeyondTheReservationFailsAndLeavesTheHeapUsable) {
    ScopedHeap h(false);
    int32_t before = AllocatedSum();
    EXPECT_EQ(NewBlock(root->reserve), nullptr);
    EXPECT_EQ(NewBlock(-1), nullptr);
    EXPECT_EQ(NewBlock(0x7FFFFFFF), nullptr);
    EXPECT_EQ(AllocatedSum(), before);
    EXPECT_EQ(GateCount(), 0);
    EXPECT_NE(Take(16), nullptr);
}

namespace {

// The heap's use as if it filled all but 1000 bytes of the physical memory.
void UseNearlyAllPhysicalMemory() {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    used = static_cast<int32_t>(std::min<SIZE_T>(status.dwTotalPhys, 0x7FFFFFFF) - 1000);
}

}  // namespace

TEST(Heap, ReducersAreCalledOnceWhenThePhysicalMemoryIsExceeded) {
    ScopedHeap h(false);
    auto* r1 = reinterpret_cast<tests::CountingReducerRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_CountingReducer_rec_desc)));
    auto* r2 = reinterpret_cast<tests::CountingReducerRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_CountingReducer_rec_desc)));
    ASSERT_TRUE(r1 && r2);
    r1->full = r2->full = -1;
    Kernel_InstallReducer(&r1->base);
    Kernel_InstallReducer(&r2->base);
    EXPECT_EQ(Kernel_reducers, &r2->base);
    EXPECT_EQ(r2->base.next, &r1->base);

    UseNearlyAllPhysicalMemory();
    ASSERT_TRUE(HeapFull(300000));
    ASSERT_NE(Take(300000), nullptr);  // misses the free lists and grows
    for (auto* r : {r1, r2}) {
        EXPECT_EQ(r->calls, 1);
        EXPECT_EQ(r->full, 0);
    }
    EXPECT_EQ(Kernel_reducers, nullptr);
    ASSERT_NE(Take(600000), nullptr);
    EXPECT_EQ(r1->calls + r2->calls, 2);
}

class ReducerTraps : public testing::Reports {};

TEST_F(ReducerTraps, AReducerThatTrapsDoesNotEndTheAllocationThatCalledIt) {
    ScopedHeap h(false);
    auto* trapping = reinterpret_cast<tests::CountingReducerRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_TrappingReducer_rec_desc)));
    auto* counting = reinterpret_cast<tests::CountingReducerRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_CountingReducer_rec_desc)));
    ASSERT_TRUE(trapping && counting);
    Kernel_InstallReducer(&counting->base);
    Kernel_InstallReducer(&trapping->base);
    UseNearlyAllPhysicalMemory();
    int32_t traps = CurrentTLS()->trapCount;
    EXPECT_NE(Take(300000), nullptr);
    EXPECT_EQ(trapping->calls, 1);
    EXPECT_EQ(counting->calls, 1) << "the next reducer is still called";
    EXPECT_EQ(CurrentTLS()->err, 33);
    EXPECT_EQ(CurrentTLS()->trapCount, traps + 1);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #033"});
    EXPECT_EQ(GateCount(), 0);
    for (CRITICAL_SECTION* cs : {&moduleCS, &trapCS, &listsCS, &heapCS}) EXPECT_TRUE(testing::FreeInAnotherThread(*cs));
    EXPECT_NE(Take(16), nullptr);
}

TEST(Heap, ReducersAreCalledWithFullWhenTheHeapCannotGrow) {
    ScopedHeap h(false);
    auto* r = reinterpret_cast<tests::CountingReducerRec*>(Kernel_NewRec(tests::TypeArg(KernelTests_CountingReducer_rec_desc)));
    ASSERT_NE(r, nullptr);
    Kernel_InstallReducer(&r->base);
    int32_t beyond = root->reserve;
    ASSERT_FALSE(HeapFull(beyond + 16));
    EXPECT_EQ(NewBlock(beyond), nullptr);
    EXPECT_EQ(r->calls, 1);
    EXPECT_EQ(r->full, 1);
    EXPECT_EQ(Kernel_reducers, nullptr);
}

TEST(Heap, HeapFullComparesWithThePhysicalMemory) {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    int64_t room = static_cast<int64_t>(status.dwTotalPhys) - used;
    ASSERT_GT(room, 4096);
    EXPECT_FALSE(HeapFull(4096));
    if (room < 0x7FFFFFFF) {
        EXPECT_FALSE(HeapFull(static_cast<int32_t>(room)));
        EXPECT_TRUE(HeapFull(static_cast<int32_t>(room + 1)));
    }
}

struct ProcessHeapCase {
    int32_t request;
    SIZE_T askedOfTheProcessHeap;
};

TEST(ProcessHeap, ClusterRequestsAreAtLeast64KiB) {
    // tsize 16, 65504, 65520 and 100016.
    for (ProcessHeapCase c : {ProcessHeapCase{0, 65536}, {65500, 65536}, {65516, 65520 + 28}, {100000, 100016 + 28}}) {
        SCOPED_TRACE(c.request);
        ScopedHeap h(true);
        ASSERT_EQ(root, nullptr);
        FreeDesc* b = Take(c.request);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(HeapSize(heap, 0, reinterpret_cast<void*>(root->reserve)), c.askedOfTheProcessHeap);
        EXPECT_EQ(Address(root) % 16, 0u);
        EXPECT_EQ(Address(b), BlockArea(root));
        EXPECT_EQ(root->size, static_cast<int32_t>(c.askedOfTheProcessHeap - (Address(root) - static_cast<uint32_t>(root->reserve))));
        EXPECT_EQ(total, root->size);
        EXPECT_EQ(used, root->size);
    }
}

TEST(ProcessHeap, ClustersAreListedByAscendingAddress) {
    ScopedHeap h(true);
    FreeDesc* volatile kept[6];  // live through the collections of the slow path
    for (FreeDesc* volatile& b : kept) {
        b = Take(70000);
        ASSERT_NE(b, nullptr);
    }
    int clusters = 0;
    int32_t sum = 0;
    for (Cluster c = root; c; c = c->next) {
        if (c->next) {
            EXPECT_LT(Address(c), Address(c->next));
        }
        sum += c->size;
        ++clusters;
    }
    EXPECT_EQ(clusters, 6);
    EXPECT_EQ(total, sum);
}

namespace {

DWORD WINAPI ChurnProcessHeap(void* arg) {
    auto* stop = static_cast<volatile LONG*>(arg);
    void* held[16] = {};
    for (uint32_t i = 0; !*stop; ++i) {
        void*& slot = held[i % 16];
        if (slot) HeapFree(GetProcessHeap(), 0, slot);
        slot = HeapAlloc(GetProcessHeap(), 0, 16 + (i * 7919) % 90000);
    }
    for (void* p : held)
        if (p) HeapFree(GetProcessHeap(), 0, p);
    return 0;
}

}  // namespace

// The process heap is shared with the platform and with every other thread
// of the process: the kernel's lock does not serialize their calls, so the
// clusters are taken and given back under the process heap's own lock.
TEST(ProcessHeap, ClustersComeAndGoWhileAnotherThreadUsesTheProcessHeap) {
    testing::Watchdog watchdog("clusters against another user of the process heap", 240000);
    volatile LONG stop = 0;
    HANDLE other = CreateThread(nullptr, 0, ChurnProcessHeap, const_cast<LONG*>(&stop), 0, nullptr);
    ASSERT_NE(other, nullptr);
    bool taken = true;
    for (int round = 0; round < 2000 && taken; ++round) {
        ScopedHeap h(true);
        FreeDesc* volatile kept[3];
        for (FreeDesc* volatile& b : kept) {
            b = Take(70000);
            taken = taken && b != nullptr;
        }
    }
    InterlockedExchange(&stop, 1);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

namespace {

struct GateWaiter {
    FreeDesc* block = nullptr;
    volatile LONG done = 0;
};

DWORD WINAPI AllocateOnce(void* arg) {
    auto* w = static_cast<GateWaiter*>(arg);
    w->block = Take(16);
    InterlockedExchange(&w->done, 1);
    return 0;
}

}  // namespace

TEST(AllocationGate, TheClosingThreadAllocatesWhileOthersWait) {
    ScopedHeap h(false);
    EnterCriticalSection(&heapCS);
    InterlockedIncrement(&newGate);
    newGateOwner = GetCurrentThreadId();
    GateWaiter waiter;
    HANDLE t = CreateThread(nullptr, 0, AllocateOnce, &waiter, 0, nullptr);
    ASSERT_NE(t, nullptr);
    FreeDesc* mine = Take(16);
    EXPECT_NE(mine, nullptr);
    Sleep(100);
    EXPECT_EQ(waiter.done, 0);
    EXPECT_EQ(GateCount(), 0);  // the waiter is not counted while it waits
    InterlockedDecrement(&newGate);
    LeaveCriticalSection(&heapCS);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(waiter.done, 1);
    EXPECT_NE(waiter.block, nullptr);
    EXPECT_NE(waiter.block, mine);
    EXPECT_EQ(GateCount(), 0);
}

TEST(ModuleMemory, TwoCommittedAreasCountedInUsed) {
    ScopedHeap h(false);
    int32_t before = used;
    int32_t desc = 0, mod = 0;
    Kernel_AllocModMem(4096, 3 * 4096, &desc, &mod);
    ASSERT_NE(desc, 0);
    ASSERT_NE(mod, 0);
    EXPECT_EQ(used, before + 4 * 4096);
    reinterpret_cast<volatile uint8_t*>(mod)[3 * 4096 - 1] = 1;
    EXPECT_TRUE(Kernel_IsReadable(desc, desc + 4096));
    EXPECT_TRUE(Kernel_IsReadable(mod, mod + 3 * 4096));

    Kernel_InvalModMem(3 * 4096, mod);
    EXPECT_EQ(used, before + 4096);
    EXPECT_FALSE(Kernel_IsReadable(mod, mod + 1));
    EXPECT_TRUE(Kernel_IsReadable(desc, desc + 4096));
    EXPECT_FALSE(Kernel_IsReadable(desc, desc + 4097));

    // The module area no longer counts in used; releasing it frees its addresses.
    Kernel_DeallocModMem(4096, 0, desc, mod);
    EXPECT_EQ(used, before);
    EXPECT_FALSE(Kernel_IsReadable(desc, desc + 1));
}

TEST(ModuleMemory, FailedSecondAreaGivesTheFirstBack) {
    ScopedHeap h(false);
    int32_t before = used;
    int32_t desc = -1, mod = -1;
    Kernel_AllocModMem(4096, 0x7FFF0000, &desc, &mod);
    EXPECT_EQ(desc, 0);
    EXPECT_EQ(mod, 0);
    EXPECT_EQ(used, before);
}

// Module blocks take pages, not allocation units, from one reserve, and
// pages given back serve the next load; memory that AllocModMem did not
// hand out is left alone.
TEST(ModuleMemory, PagesOfOneReserveComeBack) {
    ScopedHeap h(false);
    constexpr int32_t unit = 0x10000;
    int32_t d1 = 0, m1 = 0, d2 = 0, m2 = 0;
    Kernel_AllocModMem(100, 5000, &d1, &m1);
    Kernel_AllocModMem(100, 5000, &d2, &m2);
    ASSERT_NE(d1, 0);
    ASSERT_NE(d2, 0);
    for (int32_t a : {d1, m1, d2, m2}) EXPECT_EQ(a % 4096, 0);
    EXPECT_LT(std::abs(d2 - d1), unit) << "a small module's pair takes a few pages";
    EXPECT_LT(std::abs(m1 - d1), unit);
    Kernel_DeallocModMem(100, 5000, d1, m1);
    int32_t d3 = 0, m3 = 0;
    Kernel_AllocModMem(100, 5000, &d3, &m3);
    EXPECT_TRUE(d3 == d1 || m3 == d1 || d3 == m1 || m3 == m1) << "the pages given back are taken again";
    EXPECT_EQ(reinterpret_cast<volatile uint8_t*>(m3)[0], 0) << "and come zeroed";
    Kernel_DeallocModMem(100, 5000, d2, m2);
    Kernel_DeallocModMem(100, 5000, d3, m3);

    void* own = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(own, nullptr);
    int32_t before = used;
    Kernel_InvalModMem(4096, reinterpret_cast<int32_t>(own));
    Kernel_DeallocModMem(4096, 4096, reinterpret_cast<int32_t>(own), reinterpret_cast<int32_t>(own));
    EXPECT_TRUE(Kernel_IsReadable(reinterpret_cast<int32_t>(own), reinterpret_cast<int32_t>(own) + 4096));
    EXPECT_EQ(used, before);
    VirtualFree(own, 0, MEM_RELEASE);
}

}  // namespace vt::kernel
