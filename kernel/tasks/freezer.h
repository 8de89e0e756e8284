// Freezing every other kernel thread: the tasks of the task table and the
// main thread. Used by the exclusive lock (kernel/locks/exclusive.cpp).
#pragma once
#include <windows.h>

namespace vt::kernel {

// Suspends (true) or resumes (false) every other kernel thread. The caller
// holds tasksCS.
void FreezeAll(bool suspend);
// What FreezeAll read of each thread it suspended: its control and integer
// registers, ContextFlags 0 where it suspended none (a thread held parked,
// or one it could not suspend or read). In the task's node for a task.
constexpr DWORD frozenRegisters = CONTEXT_CONTROL | CONTEXT_INTEGER;
extern CONTEXT mainFrozen;

}  // namespace vt::kernel
