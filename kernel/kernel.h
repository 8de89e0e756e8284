// Start-up and shutdown state of module Kernel, shared by its sources.
#pragma once
#include <windows.h>
// The kernel's own procedure variable of this name replaces the intrinsic.
#undef InterlockedCompareExchange

#include <cstdint>

#include "Kernel_decl.h"
#include "abi/module.h"
#include "abi/tls.h"

namespace vt::kernel {

using abi::Module;
using Command = void(__stdcall*)();

extern uint32_t baseStack;  // stack base of the main thread
extern uint32_t mainStackTop;  // the platform's top of the main thread's stack
extern uint32_t startFrame;    // the frame of Start while the main loop runs, else 0
extern bool staticImage;    // bit initDone of the list head at entry
extern bool inDll;          // bit dllImage of the list head at entry
extern bool dllMem;         // selects the heap mode
extern HANDLE mainThread;   // a real handle of the main thread
extern DWORD mainThreadId;
extern void* excpPtr;  // the main thread's exception registration record
// Signature fingerprint of a parameterless procedure; exported read-only.
extern LONG(WINAPI* InterlockedCompareExchange)(LONG volatile* dest, LONG exchange, LONG comparand);
extern bool terminating;
extern Command restart;

void Init();
void InitModule(Module* mod);

// Reinitialises the floating-point unit with the kernel's control word.
void InitFpu();

// Ends the process with exitCode once the kernel's own shutdown is done.
[[noreturn]] void EndProcess(UINT exitCode);

}  // namespace vt::kernel
