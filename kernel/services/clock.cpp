// Time and Beep.
#include "kernel/services/clock.h"

#include <windows.h>

#include "Kernel_decl.h"

namespace vt::kernel {

static_assert(decl::Kernel::timeResolution == 1000, "Time counts the platform's milliseconds");

Clock kernelClock;

namespace {

uint32_t PlatformTicks() { return GetTickCount(); }

}  // namespace

int64_t ReadClock(Clock& clock, TickSource tick) {
    Clock seen, next;
    // A torn pair of halves only makes the first exchange fail.
    seen.half.told = __atomic_load_n(&clock.half.told, __ATOMIC_ACQUIRE);
    seen.half.shift = __atomic_load_n(&clock.half.shift, __ATOMIC_ACQUIRE);
    do {
        int32_t t = static_cast<int32_t>(tick());
        next.half.told = t;
        next.half.shift = seen.half.shift + (t < seen.half.told ? 1 : 0);
    } while (!__atomic_compare_exchange_n(&clock.word, &seen.word, next.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return static_cast<int64_t>(next.half.shift) * (int64_t{1} << 32) + next.half.told;
}

// An exchange rather than a store: an 8-byte atomic store would pass through the FPU stack.
void ResetTime() { __atomic_exchange_n(&kernelClock.word, 0, __ATOMIC_ACQ_REL); }

extern "C" int64_t __stdcall Kernel_Time() { return ReadClock(kernelClock, PlatformTicks); }

extern "C" void __stdcall Kernel_Beep() {
    constexpr DWORD frequency = 500, duration = 200;  // Hz, ms
    Beep(frequency, duration);
}

}  // namespace vt::kernel
