// The kernel clock behind Time: the platform's millisecond tick count, a
// 32-bit value that wraps after 2^32 ms, extended to 64 bits.
//
// told is the last tick seen (taken as signed) and shift the number of wraps
// counted. A wrap is counted when the signed tick falls below told, and the
// result is shift * 2^32 + tick (signed again); this grows steadily across
// both the sign change and the unsigned wrap, as long as the clock is read
// once in every 2^31 ms.
//
// Both values live in one 8-byte word that changes only by one
// compare-exchange, so that two threads seeing the wrap at once count it
// once: the thread whose exchange fails reads the word again, then a fresh
// tick, and finds the wrap counted. The tick is always read after the word,
// so no thread can store a tick older than the one its exchange replaces.
#pragma once
#include <cstdint>

namespace vt::kernel {

union alignas(8) Clock {
    uint64_t word;
    struct {
        int32_t told;
        int32_t shift;
    } half;
};

extern Clock kernelClock;

using TickSource = uint32_t (*)();

int64_t ReadClock(Clock& clock, TickSource tick);

// At start-up, when the module bodies are not run by the kernel.
void ResetTime();

}  // namespace vt::kernel
