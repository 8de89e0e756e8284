// Runs a piece of test code under an exception frame of its own, so that a
// trap or a fault inside it comes back to the test instead of ending the
// process. Code abandoned by a trap runs no destructors: keep the caught
// code free of objects that own memory.
#pragma once
#include <windows.h>

#include <cstdint>

namespace vt::kernel::test {

struct Caught {
    bool trapped = false;
    DWORD code = 0;             // the exception code
    const uint8_t* pc = nullptr;  // where it happened
};

Caught CatchTrap(void (*proc)(void*), void* arg);

template <class F>
Caught CatchTrap(F f) {
    return CatchTrap([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

// The number of the compiled trap instruction that raised the exception,
// or -1 when it was not a trap instruction.
int TrapNumber(const Caught& c);

}  // namespace vt::kernel::test
