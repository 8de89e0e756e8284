// Raising a trap the way compiled code does, with an illegal form of lea
// that the trap handler reads back at the faulting address:
//   Trap<N>()       the bytes 0x8D 0xF0 N: a halt or failed assertion with number N;
//   Trap<128 + x>() for a run-time check (128 to 143): the bytes 0x8D 0xE0+x.
#pragma once

namespace vt::kernel {

namespace trap {
constexpr int badArgument = 20;
constexpr int ownTask = 21;
constexpr int internalFailure = 100;
constexpr int firstCheck = 128;  // run-time checks 128 to 143
constexpr int lastCheck = 143;
constexpr int silent = 128;
constexpr int indexOutOfRange = 135;
constexpr int stringTooLong = 136;
constexpr int stackOverflow = 137;
constexpr int interrupt = 200;
}  // namespace trap

template <int N>
[[noreturn]] inline void Trap() {
    static_assert(N >= 0 && N < 256);
    if constexpr (N >= trap::firstCheck && N <= trap::lastCheck)
        asm volatile(".byte 0x8D, 0xE0 + %c0" ::"i"(N - trap::firstCheck));
    else
        asm volatile(".byte 0x8D, 0xF0, %c0" ::"i"(N));
    __builtin_unreachable();
}

}  // namespace vt::kernel
