// Code that lies inside module KernelTests, for the tests that need a
// thread running module code.
#include <windows.h>

#include <cstdint>

// A TryHandler: spins until the word at stop is not 0.
extern "C" void __stdcall KernelTests_SpinUntil(int32_t stop, int32_t, int32_t) {
    while (*reinterpret_cast<volatile LONG*>(stop) == 0) {
    }
}
