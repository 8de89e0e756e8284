// The kernel's locks as compiled code takes them, seen from the main thread
// and from other kernel threads.
#include <gtest/gtest.h>

#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/parking.h"
#include "tests/support/kernel_thread.h"
#include "kernel/locks/tls.h"
#include "kernel/tasks/freezer.h"

namespace vt::kernel {

namespace {

// Windows keeps the owner's thread id, not a real handle, in the OwningThread field, whose type is
// HANDLE. The id is widened and cast so that the two can be compared.
HANDLE SelfAsOwner() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())); }

struct Probe {
    CRITICAL_SECTION* cs;
    bool taken;
};

// Critical sections are recursive, so a try by the thread that already owns cs would succeed. The
// try has to come from another thread, and it gives the section back at once so that probing
// changes nothing.
DWORD WINAPI TryTaking(void* p) {
    auto* probe = static_cast<Probe*>(p);
    probe->taken = TryEnterCriticalSection(probe->cs);
    if (probe->taken) LeaveCriticalSection(probe->cs);
    return 0;
}

DWORD WINAPI WaitForStop(void* stop) { return WaitForSingleObject(stop, INFINITE); }

// Whether a thread other than the caller could take cs now.
bool FreeForOthers(CRITICAL_SECTION* cs) {
    Probe probe{cs, false};
    HANDLE t = CreateThread(nullptr, 0, TryTaking, &probe, 0, nullptr);
    // The wait keeps probe alive in this frame until the thread has written taken, and makes the
    // result ready to read.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return probe.taken;
}

// A thread the kernel does not know: never frozen.
class ForeignThread {
public:
    // The event is manual-reset and starts unset, so the thread blocks until the destructor
    // signals it. It is created first because the new thread gets its handle as the argument.
    ForeignThread() : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = CreateThread(nullptr, 0, WaitForStop, stop_, 0, nullptr);
    }
    ~ForeignThread() {
        // The thread is still waiting on stop_ here, so it is signalled and has ended before
        // either handle is closed.
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }
    HANDLE handle() const { return thread_; }

private:
    HANDLE stop_, thread_;
};

}  // namespace

// Each kind is taken twice and released twice, which moves the depth through 1, 2, 1, 0. The same
// Kernel_cUnlock serves all three kinds, and the section must stay closed to others until the
// second release.
TEST(CLocks, PlainKindsNestAndLeaveTheirSectionFree) {
    struct Kind {
        const char* name;
        void(__stdcall* take)();
        CRITICAL_SECTION* cs;
    } kinds[] = {{"module list", Kernel_cLockModList, &moduleCS},
                 {"trap info", Kernel_cLockTrapInfo, &trapInfoCS},
                 {"task list", Kernel_cLockTaskList, &tasksCS}};
    abi::TLS& r = ThreadRecord();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(r.lockCount, 0);
        int depths[4];
        k.take();
        depths[0] = r.lockCount;
        k.take();
        depths[1] = r.lockCount;
        EXPECT_EQ(k.cs->OwningThread, SelfAsOwner());
        EXPECT_EQ(k.cs->RecursionCount, 2);
        EXPECT_FALSE(FreeForOthers(k.cs));
        Kernel_cUnlock();
        depths[2] = r.lockCount;
        EXPECT_FALSE(FreeForOthers(k.cs));
        Kernel_cUnlock();
        depths[3] = r.lockCount;
        EXPECT_EQ(depths[0], 1);
        EXPECT_EQ(depths[1], 2);
        EXPECT_EQ(depths[2], 1);
        EXPECT_EQ(depths[3], 0);
        EXPECT_TRUE(FreeForOthers(k.cs));
    }
    // Taking moduleCS as a c-lock must leave no level in the count that ModInitCompleted gives up.
    EXPECT_EQ(modCScount, 0);
}

TEST(CLocks, TrapInfoShowsTheTakingThreadsLastTrap) {
    abi::TLS& r = ThreadRecord();
    // The made-up trap goes into this thread's live record, so the whole record is saved. It is
    // put back only after Kernel_cUnlock, when the lockCount saved before the lock is true again.
    abi::TLS saved = r;
    r.trapCount = 3;
    r.err = 135;
    r.pc = 0x401000;
    r.sp = 0x22F000;
    r.fp = 0x22F010;
    r.stack = 0x230000;
    r.val = 7;
    Kernel_cLockTrapInfo();
    int32_t seen[] = {Kernel_trapCount, Kernel_err, Kernel_pc, Kernel_sp, Kernel_fp, Kernel_stack, Kernel_val};
    Kernel_cUnlock();
    r = saved;
    int32_t expected[] = {3, 135, 0x401000, 0x22F000, 0x22F010, 0x230000, 7};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(seen[i], expected[i]) << "variable " << i;
    // Restoring the record does not touch the Kernel variables: they keep 135 from the last taking
    // of the lock.
    EXPECT_EQ(Kernel_err, 135) << "unchanged until another thread takes the lock";

    // A fresh thread has had no trap, so its taking the lock replaces 3 and 135 with zeros.
    KernelThread other;
    other.Run([](void*) {
        Kernel_cLockTrapInfo();
        Kernel_cUnlock();
    }, nullptr);
    EXPECT_EQ(Kernel_err, 0);
    EXPECT_EQ(Kernel_trapCount, 0);
}

TEST(CLocks, HeapReadLockClosesTheGateForEveryone) {
    // A former owner is planted so that the check for 0 below shows that the read lock clears it.
    newGateOwner = GetCurrentThreadId();
    abi::TLS& r = ThreadRecord();
    Kernel_cLockHeapForRead();
    EXPECT_EQ(r.lockCount, 1);
    EXPECT_EQ(newGate, 1);
    EXPECT_EQ(weaksCS, 1);
    EXPECT_EQ(newGateOwner, 0u) << "the read lock names no owner, and a former one passes no more";
    for (CRITICAL_SECTION* cs : {&moduleCS, &trapCS, &heapCS}) EXPECT_EQ(cs->OwningThread, SelfAsOwner());
    EXPECT_TRUE(FreeForOthers(&tasksCS));
    Kernel_cUnlock();
    EXPECT_EQ(r.lockCount, 0);
    EXPECT_EQ(newGate, 0);
    EXPECT_EQ(weaksCS, 0);
    for (CRITICAL_SECTION* cs : {&moduleCS, &trapCS, &heapCS}) EXPECT_TRUE(FreeForOthers(cs));
}

namespace {

// The main thread and its helpers share this object, so each test block waits for its threads
// before the object goes out of scope. Both events are manual-reset: once set, they stay set.
struct GateTraffic {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG progressed = 0;
    ~GateTraffic() {
        CloseHandle(entered);
        CloseHandle(leave);
    }
};

// Stays counted at the gate from PassGate to LeaveGate, for as long as the test leaves the event
// leave unset.
void StayInsideTheFastPath(void* p) {
    auto* g = static_cast<GateTraffic*>(p);
    PassGate();
    SetEvent(g->entered);
    WaitForSingleObject(g->leave, INFINITE);
    LeaveGate();
}

// progressed becomes 1 only after the lock call has returned, so a 0 means that the reader is
// still waiting.
void TakeTheReadLock(void* p) {
    Kernel_cLockHeapForRead();
    static_cast<GateTraffic*>(p)->progressed = 1;
    Kernel_cUnlock();
}

void PassTheGate(void* p) {
    PassGate();
    static_cast<GateTraffic*>(p)->progressed = 1;
    LeaveGate();
}

}  // namespace

// The waits below give the other thread time to get past where it must not;
// a fault shows as progress made, never as a wait that ends late.
TEST(Gate, TheCloserWaitsForThoseInsideAndKeepsOthersOut) {
    {
        GateTraffic g;
        KernelThread allocator, reader;
        allocator.Start(StayInsideTheFastPath, &g);
        WaitForSingleObject(g.entered, INFINITE);
        EXPECT_EQ(GateCount(), 1);
        // The reader has to wait while the count is 1. Setting leave lets the allocator reach
        // LeaveGate, the count falls to 0 and the reader goes on.
        reader.Start(TakeTheReadLock, &g);
        Sleep(50);
        EXPECT_EQ(g.progressed, 0) << "the read lock is not taken while a thread is inside the fast path";
        SetEvent(g.leave);
        allocator.Wait();
        reader.Wait();
        EXPECT_EQ(g.progressed, 1);
    }
    {
        GateTraffic g;
        KernelThread allocator;
        Kernel_cLockHeapForRead();
        allocator.Start(PassTheGate, &g);
        Sleep(50);
        EXPECT_EQ(g.progressed, 0) << "no thread passes the closed gate";
        // If a waiting thread were counted, a closer draining the gate would wait for a thread
        // that is itself waiting for the gate to open.
        EXPECT_EQ(GateCount(), 0) << "a waiting thread does not count itself in";
        Kernel_cUnlock();
        allocator.Wait();
        EXPECT_EQ(g.progressed, 1);
    }
    EXPECT_EQ(GateCount(), 0);
    EXPECT_EQ(newGate, 0);
}

// Run alone (tests/CMakeLists.txt): the checked kernel ends the process on a
// broken count at the gate.
TEST(GateCheck, LeavingMoreOftenThanEnteringEndsTheProcess) {
    // The count goes 1, 0, -1, and the second LeaveGate is where the process should end. The lines
    // after it run only if the check did not fire, and the last one brings the count back to 0.
    CountIn();
    LeaveGate();
    LeaveGate();
    ADD_FAILURE() << "a thread left the gate twice after entering once";
    CountIn();
}

// The counts add up to 0, so the drain ends; the record's is still 1.
TEST(GateCheck, ACountLeftAfterTheExclusiveDrainEndsTheProcess) {
    ThreadHeap* h = threadHeaps;
    ASSERT_NE(h, nullptr);
    // Adding 1 to one record and taking 1 from newEntered leaves the sum unchanged, so waiting for
    // the sum alone cannot notice the entry. Only a look at each record can.
    InterlockedIncrement(&h->entered);
    InterlockedDecrement(&newEntered);
    Kernel_cLockExclusive();
    ADD_FAILURE() << "the exclusive lock was taken with a thread counted at the gate";
    Kernel_cUnlock();
    InterlockedDecrement(&h->entered);
    InterlockedIncrement(&newEntered);
}

TEST(ModuleLock, ModInitCompletedGivesUpTheCallersLevels) {
    ASSERT_EQ(modCScount, 0);
    // With no level held the call must be harmless; after three calls of EnterModCS, a single call
    // gives up all three.
    ModInitCompleted();
    EXPECT_EQ(modCScount, 0);
    EXPECT_TRUE(FreeForOthers(&moduleCS));

    for (int i = 0; i < 3; ++i) EnterModCS();
    EXPECT_EQ(moduleCS.RecursionCount, 3);
    ModInitCompleted();
    EXPECT_EQ(modCScount, 0);
    EXPECT_TRUE(FreeForOthers(&moduleCS));
}

TEST(ModuleLock, ModInitCompletedLeavesAnotherThreadsLevels) {
    KernelThread holder;
    holder.Run([](void*) {
        EnterModCS();
        EnterModCS();
    }, nullptr);
    // The main thread is not the owner, so the two levels stay. The holder must give them up
    // itself, since a critical section can be left only by its owning thread; its second Run is on
    // that same thread.
    ModInitCompleted();
    EXPECT_EQ(modCScount, 2);
    EXPECT_EQ(moduleCS.OwningThread, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(holder.uid())));
    holder.Run([](void*) { ModInitCompleted(); }, nullptr);
    EXPECT_EQ(modCScount, 0);
    EXPECT_TRUE(FreeForOthers(&moduleCS));
}

namespace {

int32_t levelsInMainLoop;
void __stdcall MainLoop() { levelsInMainLoop = modCScount; }

}  // namespace

TEST(ModuleLock, StartGivesUpTheLevelsThatLoadsLeft) {
    uint32_t base = baseStack;
    Command restartBefore = restart;
    EnterModCS();
    EnterModCS();
    // -1 is no possible count, so the 0 expected below also proves that MainLoop ran.
    levelsInMainLoop = -1;
    Kernel_Start(MainLoop);
    EXPECT_EQ(levelsInMainLoop, 0);
    EXPECT_TRUE(FreeForOthers(&moduleCS));
    EXPECT_EQ(restart, MainLoop);
    // Kernel_Start leaves its mark on process-wide state, so the restart command and the stack
    // base, which is kept in two places, are put back for the tests that follow.
    restart = restartBefore;
    baseStack = base;
    mainTLS.record.base = static_cast<int32_t>(base);
}

TEST(Wait0, ReturnsOnceTheWordIsZeroAndChangesNothing) {
    volatile LONG zero = 0;
    Wait0(zero);
    EXPECT_EQ(zero, 0);

    // It is static because the lambda is passed as a plain function pointer and so cannot capture
    // a local variable.
    static volatile LONG busy;
    busy = 1;
    KernelThread clearer;
    clearer.Start([](void*) {
        Sleep(20);
        busy = 0;
    }, nullptr);
    // The 20 ms sleep makes it likely that the word is still 1 when the wait begins. It can return
    // only after the other thread has stored 0.
    Wait0(busy);
    EXPECT_EQ(busy, 0);
    clearer.Wait();
}

namespace {

// What the thread that froze the others saw: each thread's suspend count
// while frozen and after the release, and the gate while exclusive.
struct Freezing {
    bool exclusive;
    HANDLE watched[4];
    int count;
    DWORD frozen[4], released[4];
    LONG gate, weaks;
    DWORD gateOwner;
    int32_t depth;
    DWORD caller;
    bool passedOwnGate;
    bool fromTask, mainHeld;
};

// Runs with the other threads frozen: nothing here may take a lock of the C runtime.
void FreezeAndLook(void* p) {
    // What is seen goes into f, and the expectations are checked only after the release, because
    // GoogleTest may use the C runtime's locks.
    auto* f = static_cast<Freezing*>(p);
    f->caller = GetCurrentThreadId();
    // A task waits here until the main thread has parked in a.Run; otherwise that thread might be
    // suspended instead of held, and its expected count of 0 would be wrong. The loop gives up
    // after 60000 sleeps, so a main thread that never parks gives a failed expectation, not a
    // hang.
    for (int i = 0; f->fromTask && i < 60000 && mainParking.state != Parking::parked; ++i) Sleep(1);
    if (f->exclusive) {
        Kernel_cLockExclusive();
        f->depth = ThreadRecord().lockCount;
        f->gate = newGate;
        f->weaks = weaksCS;
        f->gateOwner = newGateOwner;
        // The gate is closed, but by this thread, so newGateOwner lets it through and the count
        // becomes 1. It leaves again before the unlock, to keep the count balanced.
        PassGate();
        f->passedOwnGate = GateCount() == 1;
        LeaveGate();
    } else {
        // tasksCS is held from before the freeze until after the release, so no frozen thread can
        // be its owner.
        EnterCriticalSection(&tasksCS);
        FreezeAll(true);
    }
    for (int i = 0; i < f->count; ++i) f->frozen[i] = SuspendCount(f->watched[i]);
    f->mainHeld = mainParking.state == Parking::held;
    if (f->exclusive) {
        Kernel_cUnlock();
    } else {
        FreezeAll(false);
        LeaveCriticalSection(&tasksCS);
    }
    for (int i = 0; i < f->count; ++i) f->released[i] = SuspendCount(f->watched[i]);
}

}  // namespace

TEST(FreezeAll, SuspendsAndResumesExactlyTheOtherKernelThreads) {
    KernelThread a, b;
    ForeignThread foreign;
    for (bool exclusive : {false, true}) {
        for (bool fromMain : {true, false}) {
            SCOPED_TRACE(std::string(exclusive ? "cLockExclusive" : "FreezeAll") + (fromMain ? " from the main thread" : " from a task"));
            Freezing f{};
            f.exclusive = exclusive;
            f.fromTask = !fromMain;
            // The caller's own thread is not watched: it runs. The main
            // thread, waiting in a.Run for the task, is held where it
            // parked instead of suspended.
            HANDLE others[] = {fromMain ? a.handle() : mainThread, b.handle(), foreign.handle()};
            // From the main thread, a and b are suspended once. From task a, the main thread is
            // held with a count of 0 and b is suspended. The foreign thread stays at 0 in both
            // cases.
            DWORD expectedFrozen[] = {fromMain ? 1u : 0u, 1, 0};
            f.count = 3;
            for (int i = 0; i < 3; ++i) f.watched[i] = others[i];
            if (fromMain) FreezeAndLook(&f);
            else a.Run(FreezeAndLook, &f);
            EXPECT_EQ(f.caller, fromMain ? mainThreadId : a.uid());
            EXPECT_EQ(f.mainHeld, !fromMain);
            // By now a.Run has returned, so the main thread must have left both the held and the
            // parked state.
            EXPECT_EQ(mainParking.state, Parking::running);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(f.frozen[i], expectedFrozen[i]) << "thread " << i << " while frozen";
                EXPECT_EQ(f.released[i], 0u) << "thread " << i << " after the release";
            }
            if (exclusive) {
                EXPECT_EQ(f.depth, 1);
                EXPECT_EQ(f.gate, 1);
                EXPECT_EQ(f.weaks, 1);
                EXPECT_EQ(f.gateOwner, f.caller);
                EXPECT_TRUE(f.passedOwnGate) << "the holder may still allocate";
            }
            EXPECT_EQ(newGate, 0);
            EXPECT_EQ(weaksCS, 0);
            for (CRITICAL_SECTION* cs : {&heapCS, &moduleCS, &trapInfoCS, &listsCS, &trapCS, &tasksCS})
                EXPECT_TRUE(FreeForOthers(cs));
        }
    }
    EXPECT_EQ(ThreadRecord().lockCount, 0);
}

}  // namespace vt::kernel
