// The kernel clock, with tick counts given by the test.
#include <gtest/gtest.h>

#include <windows.h>

#include "kernel/services/clock.h"

namespace vt::kernel {

namespace {

uint32_t givenTick;
uint32_t GivenTick() { return givenTick; }

// The clock carries state from one reading to the next, so the order of the ticks matters: 0 read
// after 0xFFFFFFFF gives 0x100000000.
int64_t At(Clock& clock, uint32_t tick) {
    givenTick = tick;
    return ReadClock(clock, GivenTick);
}

}  // namespace

TEST(Time, GrowsAcrossTheSignChangeAndTheWrapOfTheTickCount) {
    struct {
        uint32_t tick;
        int64_t time;
    } steps[] = {
        {0x7FFFFFFE, 0x7FFFFFFE},    {0x7FFFFFFF, 0x7FFFFFFF},    {0x80000000, 0x80000000},   // 2^31
        {0x80000001, 0x80000001},    {0x80000001, 0x80000001},    {0xFFFFFFFF, 0xFFFFFFFF},
        {0x00000000, 0x100000000},   {0x00000007, 0x100000007},                                // 2^32
        {0x7FFFFFFF, 0x17FFFFFFF},   {0x80000000, 0x180000000},   {0x00000000, 0x200000000},  // a second lap
    };
    // One clock serves all the steps, since a tick's time depends on those before it: 0x7FFFFFFF
    // is first itself, then 0x17FFFFFFF after the wrap.
    Clock clock{};
    for (auto& s : steps) EXPECT_EQ(At(clock, s.tick), s.time) << std::hex << s.tick;
}

TEST(Time, StartsRightAfterMoreThan2To31Milliseconds) {
    Clock clock{};
    // A first tick with its top bit set must neither come out negative nor count as a wrap.
    EXPECT_EQ(At(clock, 0x90000000), 0x90000000);
    EXPECT_EQ(At(clock, 0x00000010), 0x100000010);
}

namespace {

// Another thread's reading of the clock passes the wrap between this
// thread's reading of the clock's state and its update of it.
Clock raced;
int outerTicks;
int64_t otherThreadsTime;

uint32_t OtherThreadsTick() { return 0x80000005; }

uint32_t ThisThreadsTick() {
    // Only the first call nests a reading, on the same thread, so the interleaving is the same in
    // every run.
    if (outerTicks++ == 0) otherThreadsTime = ReadClock(raced, OtherThreadsTick);
    return 0x80000006;
}

}  // namespace

TEST(Time, TwoThreadsSeeingTheWrapAtOnceCountItOnce) {
    raced = Clock{};
    // Puts the clock just below 2^31, so that both racing ticks cross it.
    EXPECT_EQ(ReadClock(raced, [] { return 0x7FFFFFF0u; }), 0x7FFFFFF0);
    outerTicks = 0;
    EXPECT_EQ(ReadClock(raced, ThisThreadsTick), 0x80000006);
    EXPECT_EQ(otherThreadsTime, 0x80000005);
    EXPECT_EQ(outerTicks, 2) << "read again after the other thread's update";
    // Counting the crossing once per thread would leave 2 here.
    EXPECT_EQ(raced.half.shift, 1);
    EXPECT_EQ(raced.half.told, static_cast<int32_t>(0x80000006));
}

TEST(Time, CountsThePlatformsMilliseconds) {
    int64_t previous = Kernel_Time();
    for (int i = 0; i < 3; ++i) {
        DWORD before = GetTickCount();
        int64_t now = Kernel_Time();
        DWORD after = GetTickCount();
        // Unsigned differences hold across a wrap: before 0xFFFFFFFE, now 1 and after 3 compare as
        // 3 <= 5.
        EXPECT_LE(static_cast<uint32_t>(now) - before, after - before) << "the low word is the tick count";
        EXPECT_GE(now, previous);
        previous = now;
    }
}

}  // namespace vt::kernel
