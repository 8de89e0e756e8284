// Raising a trap the way compiled code does, with an illegal form of lea
// that the trap handler reads back at the faulting address:
//   Trap<N>()       the bytes 0x8D 0xF0 N: a halt or failed assertion with number N;
//   Trap<128 + x>() for a run-time check (128 to 143): the bytes 0x8D 0xE0+x.
#pragma once
#include <cstdint>

#include "abi/traps.h"

namespace vt::kernel {

namespace trap = abi::trap;

template <int N>
[[noreturn]] inline void Trap() {
    static_assert(N >= 0 && N < 256);
    if constexpr (N >= trap::firstCheck && N <= trap::lastCheck)
        asm volatile(".byte 0x8D, 0xE0 + %c0" ::"i"(N - trap::firstCheck));
    else
        asm volatile(".byte 0x8D, 0xF0, %c0" ::"i"(N));
    __builtin_unreachable();
}

// The trap number that the instruction starting with the code word w stands
// for (its bytes in order from the low byte), or -1 for other instructions.
constexpr int TrapInstructionNumber(uint32_t w) {
    uint32_t b0 = w & 0xFF, b1 = w >> 8 & 0xFF;
    if (b0 != 0x8D) return -1;
    if (b1 == 0xF0) return static_cast<int>(w >> 16 & 0xFF);
    if ((b1 & 0xF0) == 0xE0) return trap::firstCheck + static_cast<int>(b1 & 15);
    return -1;
}
static_assert(TrapInstructionNumber(0x0014F08D) == 20 && TrapInstructionNumber(0xE78D) == 135 &&
              TrapInstructionNumber(0xC08B) == -1);

}  // namespace vt::kernel
