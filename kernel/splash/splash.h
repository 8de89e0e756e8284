// The splash window, which also paces start-up through fvlSem.
#pragma once
#include <windows.h>

namespace vt::kernel {

extern bool fvlInit;   // the window has been painted once and released the semaphore
extern HANDLE fvlSem;  // released twice on the first paint; Init waits for both units

// Called by the Kernel body: starts the splash thread, then Init.
void FvlRun();

}  // namespace vt::kernel
