// The exception handler of kernel threads.
#pragma once
#include <windows.h>

namespace vt::kernel {

// An exception registration record on the fs:[0] chain.
struct ExceptionRegistration {
    ExceptionRegistration* prev;
    void* handler;
};

extern "C" EXCEPTION_DISPOSITION __cdecl TrapHandler(EXCEPTION_RECORD* rec, void* frame, CONTEXT* ctx, void* dispatch);

inline ExceptionRegistration* CurrentExceptionChain() {
    ExceptionRegistration* r;
    asm volatile("movl %%fs:0, %0" : "=r"(r));
    return r;
}

inline void SetExceptionChain(ExceptionRegistration* r) { asm volatile("movl %0, %%fs:0" ::"r"(r) : "memory"); }

}  // namespace vt::kernel
