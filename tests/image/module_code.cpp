// Code that lies inside module KernelTests, for the tests that need a
// thread running module code.
#include <windows.h>

#include <cstdint>

// A TryHandler: spins until the word at stop is not 0.
extern "C" void __stdcall KernelTests_SpinUntil(int32_t stop, int32_t, int32_t) {
    while (*reinterpret_cast<volatile LONG*>(stop) == 0) {
    }
}

// A task body: waits until the event at param is set, 30 seconds at most.
extern "C" void __stdcall KernelTests_AwaitEvent(int32_t, void* event) { WaitForSingleObject(event, 30000); }
