// Raising a trap the way compiled code does: the instruction bytes
// 0x8D 0xF0 n (an illegal form of lea), which the trap handler reads back
// at the faulting address to learn the trap number n.
#pragma once

namespace vt::kernel {

template <int N>
[[noreturn]] inline void Trap() {
    static_assert(N >= 0 && N < 256);
    asm volatile(".byte 0x8D, 0xF0, %c0" ::"i"(N));
    __builtin_unreachable();
}

namespace trap {
constexpr int badArgument = 20;
constexpr int internalFailure = 100;
constexpr int stringTooLong = 136;
}  // namespace trap

}  // namespace vt::kernel
