// Suspending a kernel thread. FreezeAll and every other suspender hold one
// spin word, the suspension word, while they suspend, so that no two
// threads suspend each other at once: a thread that waits for the word is
// suspended by its holder without harm, since it holds nothing it suspends
// with. The word comes last in the lock order: the freezer takes it holding
// everything else.
#pragma once
#include <windows.h>

namespace vt::kernel {

void TakeSuspension();
void ReleaseSuspension();

// Suspends thread and waits until it has stopped (SuspendThread may return
// before), with ctx its control registers then; the caller holds the
// suspension word. The previous suspend count, or -1 if the thread could
// not be suspended.
DWORD SuspendHeld(HANDLE thread, CONTEXT& ctx);

// The same, taking the word for the length of the one suspension.
DWORD SuspendStopped(HANDLE thread, CONTEXT& ctx);

}  // namespace vt::kernel
