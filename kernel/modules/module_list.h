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

// Takes the module's terminator, clears the field and runs it under Try: at
// most once, and a trap in it does not stop the unload or Quit that runs it.
void RunTerminator(Module* mod);

}  // namespace vt::kernel
