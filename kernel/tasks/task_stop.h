// Stopping a task's thread: where it may be held, and ending it for good.
#pragma once
#include <windows.h>

#include "kernel/tasks/task_table.h"

namespace vt::kernel {

constexpr int32_t noLimit = -1;

enum class Place {
    safePoint,     // StrictSuspend's: outside the spans, and parked or in its module's or the Kernel's code
    outsideSpans,  // anywhere outside the kernel's spans (spans.h), the platform's code included
};

// Suspends t's thread one level more at place, looking again after each
// resumption for up to tryTime milliseconds (noLimit: until it is there;
// the spans are short). True with the thread suspended, or ended; false
// with it running as before. The caller holds t's node lock.
bool SuspendAt(TaskNode* t, Place place, int32_t tryTime);

// SuspendAt outside the spans; past tryTime the thread is suspended
// wherever it is.
void SuspendOutsideSpans(TaskNode* t, int32_t tryTime);

// Ends t's suspended thread and waits up to waitTime for its end. A thread
// whose module code holds c-locks is made to give them back and exit
// (LeaveCLocksAndExit), as a trap gives them back; one that does not end
// so within the time is terminated.
void EndSuspended(TaskNode* t, DWORD waitTime);

// Suspends t's thread at a safe point, or, if it is not found there within
// half a second, outside the kernel's spans, and ends it. Past tryTime it is
// ended wherever it is: only shutdown gives a limit.
void StopForGood(TaskNode* t, int32_t tryTime);

}  // namespace vt::kernel
