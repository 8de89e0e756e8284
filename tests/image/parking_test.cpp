// Parking: a thread waiting in the kernel is held by a freezer instead of
// suspended, and stops being parked however its wait ends.
#include <gtest/gtest.h>

#include "kernel/locks/parking.h"
#include "kernel/tasks/task_table.h"
#include "kernel/tasks/task_api.h"
#include "kernel/traps/trap.h"
#include "tests/support/kernel_thread.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

void __stdcall TrapWhileParked(int32_t, int32_t, int32_t) {
    Parked([] { Trap<trap::badArgument>(); });
}

struct Watch {
    HANDLE release;
    volatile LONG seenParked;
};

// No kernel thread: it looks at the main thread's parking until it sees it
// parked (20 s at most), then lets the task end.
DWORD WINAPI WatchMainParking(void* arg) {
    auto* w = static_cast<Watch*>(arg);
    for (int i = 0; i < 20000 && !w->seenParked; ++i) {
        if (mainParking.state == Parking::parked) w->seenParked = 1;
        else Sleep(1);
    }
    SetEvent(w->release);
    return 0;
}

}  // namespace

extern "C" void __stdcall KernelTests_AwaitEvent(int32_t, void* event);

namespace {

struct HeldWait {
    volatile LONG waiting, go, left;
};

// A wait that the test ends; left is set once the thread is out of its parking.
void WaitParked(void* arg) {
    auto* w = static_cast<HeldWait*>(arg);
    Parked([w] {
        InterlockedExchange(&w->waiting, 1);
        while (!w->go) Sleep(0);
    });
    InterlockedExchange(&w->left, 1);
}

}  // namespace

TEST(Parking, AParkedWaitIsHeldAndLetGo) {
    Parked([] {
        EXPECT_EQ(mainParking.state, Parking::parked);
        EXPECT_TRUE(HoldParked(&mainParking));
        EXPECT_TRUE(ReleaseHeld(&mainParking));
    });
    EXPECT_EQ(mainParking.state, Parking::running);
    EXPECT_FALSE(HoldParked(&mainParking));
}

// A held thread whose wait ends stays where it parked, through its yields
// and its sleeps, until the freezer lets it go; then it goes on.
TEST(Parking, AHeldThreadWhoseWaitEndsGoesOnOnlyWhenLetGo) {
    KernelThread thread;
    HeldWait w{};
    thread.Start(WaitParked, &w);
    for (int i = 0; i < 60000 && !w.waiting; ++i) Sleep(1);
    ASSERT_EQ(w.waiting, 1);
    ASSERT_TRUE(HoldParked(&thread.node()->parking));
    InterlockedExchange(&w.go, 1);
    for (int i = 0; i < 2 * heldYields && !w.left; ++i) Sleep(i < heldYields ? 0 : 1);
    EXPECT_EQ(w.left, 0);
    EXPECT_TRUE(ReleaseHeld(&thread.node()->parking));
    EXPECT_TRUE(thread.WaitFor(60000));
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(thread.node()->parking.state, Parking::running);
}

// Left parked, the thread would be held, not suspended, by the next freezer
// while it runs on.
TEST(Parking, ATrapThatUnwindsThroughAParkedWaitEndsTheParking) {
    testing::TryOnMain(TrapWhileParked);
    EXPECT_EQ(mainParking.state, Parking::running);
    EXPECT_FALSE(HoldParked(&mainParking));
}

// A collection holds a thread that waits for a task's end where it waits,
// without a suspension.
TEST(Parking, AWaitForATasksEndIsParked) {
    Watch w{CreateEventA(nullptr, true, false, nullptr), 0};
    int32_t id;
    Kernel_cCreateTask(&KernelTests_AwaitEvent, w.release, 0, u"waited", 7, false, &id);
    HANDLE watcher = CreateThread(nullptr, 0, WatchMainParking, &w, 0, nullptr);
    Kernel_cWaitTaskComplete(id, 60000);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    CloseHandle(w.release);
    EXPECT_EQ(w.seenParked, 1);
    EXPECT_EQ(mainParking.state, Parking::running);
    bool closed;
    Kernel_cCloseTask(id, &closed);
    EXPECT_TRUE(closed);
}

}  // namespace vt::kernel
