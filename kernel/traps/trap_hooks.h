// What modules hook into trap handling: the viewer, the thread's checker
// and its stack of trap cleaners.
#pragma once
#include <cstdint>

#include "kernel/traps/trap_handler.h"

namespace vt::kernel {

extern Handler trapViewer;  // guarded by listsCS

// After a trap, in the trapping thread: pops the thread's trap cleaners and
// calls their Cleanup, then (unless the trap is 128) the thread's checker
// and, under listsCS, the global checkers front to back, each under Try.
void TrapCleanup();
// Under Try for TrapCleanup: a != 0: the Cleanup method of the TrapCleaner
// at a; otherwise the parameterless procedure b.
void __stdcall TrapCleanupTry(int32_t a, int32_t b, int32_t c);

}  // namespace vt::kernel
