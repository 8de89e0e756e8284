// Parking: a thread waiting in the kernel is held by a freezer instead of
// suspended, and stops being parked however its wait ends.
#include <gtest/gtest.h>

#include "kernel/locks/parking.h"
#include "kernel/traps/trap.h"
#include "trap_test_support.h"

namespace vt::kernel {

namespace {

void __stdcall TrapWhileParked(int32_t, int32_t, int32_t) {
    Parked([] { Trap<trap::badArgument>(); });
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

// Left parked, the thread would be held, not suspended, by the next freezer
// while it runs on.
TEST(Parking, ATrapThatUnwindsThroughAParkedWaitEndsTheParking) {
    testing::TryOnMain(TrapWhileParked);
    EXPECT_EQ(mainParking.state, Parking::running);
    EXPECT_FALSE(HoldParked(&mainParking));
}

}  // namespace vt::kernel
