// The exported task procedures, in the calling layout of compiled code.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/tasks/task_table.h"

namespace vt::kernel {

// Suspends t's thread one level more at a safe point: the thread has ended,
// or it is in none of the kernel's spans, not counted at the gate, and
// parked (in cSleep, say) or in the code of its native module or of the
// Kernel (task_stop.h). False, with the thread running as before, if no
// such point came within tryTime milliseconds.
bool StrictSuspend(TaskNode* t, int32_t tryTime);

}  // namespace vt::kernel
