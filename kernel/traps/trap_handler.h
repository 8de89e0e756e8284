// Turning exceptions into numbered traps, and continuing after them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "kernel/kernel.h"

namespace vt::kernel {

using Handler = void(__stdcall*)();
using TryHandler = void(__stdcall*)(int32_t a, int32_t b, int32_t c);

// An exception registration record on the fs:[0] chain.
struct ExceptionRegistration {
    ExceptionRegistration* prev;
    void* handler;
};

// What compiled code installs in the prologue of a method called through a
// COM interface, from the frame's address upward.
struct InterfaceFrame {
    ExceptionRegistration link;  // handler: Kernel_InterfaceTrapHandler
    int32_t parameterBytes;      // pushed by the method's caller
    uint32_t esi, edi, ebx, ebp;  // the caller's
    uint32_t returnAddress;
};

constexpr int32_t interfaceTrapResult = static_cast<int32_t>(0x8000FFFF);

extern bool interrupted;  // TrapThread is interrupting a thread: a single step is trap 200
extern bool guarded;      // the installed trap viewer is not used
extern volatile LONG interruptsTaken;  // single steps that the handler has taken as trap 200

extern "C" EXCEPTION_DISPOSITION __cdecl TrapHandler(EXCEPTION_RECORD* rec, void* frame, CONTEXT* ctx, void* dispatch);

// Global unwind of the frames above f (f stays), continuing after the call.
void Unwind(void* f);


inline ExceptionRegistration* CurrentExceptionChain() {
    ExceptionRegistration* r;
    asm volatile("movl %%fs:0, %0" : "=r"(r));
    return r;
}

inline void SetExceptionChain(ExceptionRegistration* r) { asm volatile("movl %0, %%fs:0" ::"r"(r) : "memory"); }

}  // namespace vt::kernel
