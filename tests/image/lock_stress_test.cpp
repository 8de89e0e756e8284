// The locks under load: allocators that collect and grow the heap, a thread looping the
// exclusive lock and allocating under it, one trapping under c-locks and
// one trapping bare, both through an installed viewer that allocates.
// It runs for VT_STRESS_SECONDS (3 s by default; `make stress` runs longer)
// and, on a loaded machine, on until each worker has done a least amount of
// work; only its watchdog, half a minute later, ends it as hung.
// The workers touch neither the C runtime's heap nor GoogleTest: a frozen
// worker could hold their locks while the exclusive holder runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "heap_fixture.h"
#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_hooks.h"
#include "tests/support/kernel_thread.h"
#include "test_types.h"
#include "trap_test_support.h"
#include "watchdog.h"

namespace vt::kernel {

namespace {

constexpr int32_t recordBlock = 32;  // a Plain record and its tag

DWORD Seconds() {
    char text[16];
    DWORD n = GetEnvironmentVariableA("VT_STRESS_SECONDS", text, sizeof(text));
    int s = n > 0 && n < sizeof(text) ? atoi(text) : 0;
    return s > 0 ? static_cast<DWORD>(s) : 3;
}

// A record's words all hold its block's address while its owner has it.
// A worker notes its records' blocks in an array in its own frame, where
// the collector finds them, and hands them over when it ends; the array it
// hands them to is reserved in advance, so that no worker touches the C
// runtime's heap.
struct Records {
    uint32_t* blocks = nullptr;
    size_t count = 0, capacity;
    std::vector<uint32_t> kept;
    int failed = 0;
    int damaged = 0;

    explicit Records(size_t capacity) : capacity(capacity) { kept.reserve(capacity); }

    void Begin(uint32_t* area) { blocks = area; }
    // Called once every worker has stopped allocating, after which no
    // collection can free what the arrays no longer show.
    void End() {
        kept.assign(blocks, blocks + count);
        blocks = nullptr;
    }
    bool Full() const { return count == capacity; }

    void New() {
        if (Full()) return;
        uint32_t obj = reinterpret_cast<uint32_t>(Kernel_NewRec(tests::TypeArg(KernelTests_Plain_rec_desc)));
        if (!obj) {
            ++failed;
            return;
        }
        uint32_t* words = reinterpret_cast<uint32_t*>(obj);
        for (int i = 0; i < KernelTests_Plain_rec_desc.size / 4; ++i) {
            if (words[i] != 0) ++damaged;
            words[i] = obj - 4;
        }
        blocks[count++] = obj - 4;
    }
};

bool Intact(uint32_t block) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(block);
    if (words[0] != reinterpret_cast<uint32_t>(&KernelTests_Plain_rec_desc)) return false;
    for (int i = 1; i <= KernelTests_Plain_rec_desc.size / 4; ++i)
        if (words[i] != block) return false;
    return true;
}

// Gives a block back as the sweep would, counted in like an allocation.
void GiveBack(uint32_t block) { ReturnBlock(BlockAt(block), recordBlock); }

volatile LONG stop;
volatile LONG working;  // workers that may still allocate

void StopWorking() {
    InterlockedDecrement(&working);
    while (working != 0) Sleep(1);
}

constexpr size_t allocatorRecords = 5000;
// Each allocator fills its records twice, giving blocks back the second time.
constexpr int64_t leastHandedOut = 2 * allocatorRecords;
constexpr int leastRounds = 20;

struct Allocator {
    Records records{allocatorRecords};
    int64_t handedOut = 0;
};

void Allocate(void* p) {
    auto* a = static_cast<Allocator*>(p);
    uint32_t area[allocatorRecords];
    Records& r = a->records;
    r.Begin(area);
    uint32_t seed = reinterpret_cast<uint32_t>(p);
    while (!stop) {
        if (r.Full()) {
            seed = seed * 1103515245 + 12345;
            uint32_t& victim = r.blocks[(seed >> 8) % r.count];
            if (!Intact(victim)) ++r.damaged;
            GiveBack(victim);
            victim = r.blocks[--r.count];
        }
        r.New();
        ++a->handedOut;
    }
    StopWorking();
    r.End();
}

constexpr size_t exclusiveRecords = 1 << 16;

struct Exclusive {
    Records records{exclusiveRecords};
    int rounds = 0;
    int counted = 0;  // rounds in which another thread was still counted at the gate
};

void LockExclusively(void* p) {
    auto* e = static_cast<Exclusive*>(p);
    uint32_t area[exclusiveRecords];
    e->records.Begin(area);
    while (!stop) {
        Kernel_cLockExclusive();
        if (GateCount() != 0) ++e->counted;
        DrainGate();
        e->records.New();
        e->records.New();
        Kernel_cUnlock();
        ++e->rounds;
        Sleep(1);
    }
    StopWorking();
    e->records.End();
}

constexpr size_t trapperRecords = 1 << 16;

struct Trapper {
    Records records{trapperRecords};
    Records viewerRecords{trapperRecords};  // made by the viewer in this thread
    bool underCLock;
    DWORD thread = 0;
    int traps = 0;
    int wrong = 0;  // traps that left a c-lock held or recorded another number
};

// Both trapping threads' traps go through the installed viewer, in the
// trapping thread; viewers run one at a time, under trapCS.
struct {
    Trapper* trappers[2];
    int calls = 0;
    int wrongNumbers = 0;
} viewer;

void __stdcall AllocatingViewer() {
    Kernel_cLockTrapInfo();
    if (Kernel_err != 20 && Kernel_err != 21) ++viewer.wrongNumbers;
    Kernel_cUnlock();
    ++viewer.calls;
    for (Trapper* t : viewer.trappers)
        if (t->thread == GetCurrentThreadId()) t->viewerRecords.New();
}

void __stdcall TakeAllocateAndTrap(int32_t p, int32_t kind, int32_t) {
    static void(__stdcall* const takes[])() = {Kernel_cLockModList, Kernel_cLockTaskList, Kernel_cLockTrapInfo};
    auto* t = reinterpret_cast<Trapper*>(p);
    if (t->underCLock) takes[kind % 3]();
    t->records.New();
    if (t->underCLock) Trap<20>();
    Trap<21>();
}

void TrapOften(void* p) {
    auto* t = static_cast<Trapper*>(p);
    uint32_t own[trapperRecords], viewed[trapperRecords];
    t->records.Begin(own);
    t->viewerRecords.Begin(viewed);
    t->thread = GetCurrentThreadId();
    abi::TLS* r = CurrentTLS();
    for (int32_t i = 0; !stop; ++i) {
        Kernel_Try(TakeAllocateAndTrap, reinterpret_cast<int32_t>(t), i, 0);
        if (r->lockCount != 0 || r->err != (t->underCLock ? 20 : 21)) ++t->wrong;
        ++t->traps;
    }
    StopWorking();
    t->records.End();
    t->viewerRecords.End();
}

class LockStress : public testing::Reports {
protected:
    void TearDown() override {
        Kernel_InstallTrapViewer(nullptr);
        Reports::TearDown();
    }
    testing::FakeMainLoop mainLoop_;
};

}  // namespace

TEST_F(LockStress, NoHangCountsBalanceAndEveryBlockIsIntact) {
    DWORD seconds = Seconds();
    testing::Watchdog dog("the lock stress test", (seconds + 30) * 1000);
    ScopedHeap h(false);
    Kernel_InstallTrapViewer(AllocatingViewer);
    stop = 0;
    constexpr int allocatorCount = 8;
    Allocator allocators[allocatorCount];
    Exclusive exclusive;
    Trapper underCLock, bare;
    underCLock.underCLock = true;
    bare.underCLock = false;
    viewer.trappers[0] = &underCLock;
    viewer.trappers[1] = &bare;
    working = allocatorCount + 3;
    std::vector<KernelThread*> threads;
    for (Allocator& a : allocators) {
        threads.push_back(new KernelThread);
        threads.back()->Start(Allocate, &a);
    }
    threads.push_back(new KernelThread);
    threads.back()->Start(LockExclusively, &exclusive);
    for (Trapper* t : {&underCLock, &bare}) {
        threads.push_back(new KernelThread);
        threads.back()->Start(TrapOften, t);
    }
    Sleep(seconds * 1000);
    auto leastDone = [&] {
        for (const Allocator& a : allocators)
            if (a.handedOut < leastHandedOut) return false;
        return exclusive.rounds >= leastRounds && underCLock.traps >= leastRounds && bare.traps >= leastRounds;
    };
    while (!leastDone()) Sleep(10);
    stop = 1;
    for (KernelThread* t : threads) {
        t->Wait();
        EXPECT_EQ(t->record()->lockCount, 0);
    }

    std::vector<Records*> all{&exclusive.records, &underCLock.records, &underCLock.viewerRecords, &bare.records, &bare.viewerRecords};
    int64_t handedOut = 0;
    for (Allocator& a : allocators) {
        all.push_back(&a.records);
        handedOut += a.handedOut;
    }
    printf("%lu s: %lld records handed out by the allocators, %d rounds of the exclusive lock, %d traps under c-locks, "
           "%d bare, %d viewer calls\n",
           seconds, static_cast<long long>(handedOut), exclusive.rounds, underCLock.traps, bare.traps, viewer.calls);
    std::vector<uint32_t> blocks;
    for (Records* r : all) {
        EXPECT_EQ(r->failed, 0);
        EXPECT_EQ(r->damaged, 0);
        blocks.insert(blocks.end(), r->kept.begin(), r->kept.end());
    }
    EXPECT_EQ(exclusive.counted, 0);
    EXPECT_EQ(underCLock.wrong + bare.wrong, 0);
    EXPECT_EQ(viewer.calls, underCLock.traps + bare.traps);
    EXPECT_EQ(viewer.wrongNumbers, 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(GateCount(), 0);
    EXPECT_EQ(newGate, 0);
    EXPECT_EQ(weaksCS, 0);
    EXPECT_EQ(static_cast<int64_t>(blocks.size()) * recordBlock, AllocatedSum());
    EXPECT_GT(root->size, 1 << 20);  // the heap grew meanwhile
    std::sort(blocks.begin(), blocks.end());
    bool overlap = std::adjacent_find(blocks.begin(), blocks.end(), [](uint32_t x, uint32_t y) { return y - x < recordBlock; }) !=
                   blocks.end();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](uint32_t b) { return !Intact(b); }), 0);
    for (KernelThread* t : threads) delete t;
}

}  // namespace vt::kernel
