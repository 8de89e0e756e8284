// The module list's procedures: lookup, loading through the installed
// loader hook, registration and unloading, and the loader result that each
// thread keeps of the last lookup it asked for.
#pragma once
#include <cstdint>

#include "abi/loader_hook.h"
#include "kernel/kernel.h"

namespace vt::kernel {

// A LoaderHook record; its tag lies in the word before it.
using LoaderHook = abi::LoaderResult*;

extern "C" {
extern LoaderHook Kernel_loader;  // NIL until SetLoaderHook

void __stdcall Kernel_SetLoaderHook(LoaderHook h);
Module* __stdcall Kernel_ThisLoadedMod(const char* name, int32_t nameLength);
Module* __stdcall Kernel_ThisMod(const char16_t* name, int32_t nameLength);
void __stdcall Kernel_LoadMod(const char16_t* name, int32_t nameLength);
void __stdcall Kernel_GetLoaderResult(int32_t* res, char16_t* importing, int32_t importingLength, char16_t* imported,
                                      int32_t importedLength, char16_t* object, int32_t objectLength);
void __stdcall Kernel_RegisterMod(Module* mod);
void __stdcall Kernel_UnloadMod(Module* mod);
}

// Takes the module's terminator, clears the field and runs it under Try: at
// most once, and a trap in it does not stop the unload or Quit that runs it.
void RunTerminator(Module* mod);

}  // namespace vt::kernel
