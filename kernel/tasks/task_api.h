// The exported task procedures, in the calling layout of compiled code.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/tasks/task_table.h"

namespace vt::kernel {

extern "C" {
void __stdcall Kernel_cCreateTask(TaskBody body, void* param, int32_t stackSize, const char16_t* name,
                                  int32_t nameLength, bool system, int32_t* id);
void __stdcall Kernel_cSetNativeMod(int32_t id, Module* mod);
void __stdcall Kernel_cSetTaskOwner(int32_t id, void* owner);
void* __stdcall Kernel_cTaskOwner(int32_t id);
void __stdcall Kernel_cTaskIdentity(int32_t id, char16_t* name, int32_t nameLength, bool* system);
void __stdcall Kernel_cTaskInfo(int32_t id, int32_t* uid, int16_t* startTime, int32_t startTimeLength, Module** mod);
void __stdcall Kernel_cSetTaskRestore(int32_t id, TaskRestore restore, void* param);
int32_t __stdcall Kernel_cThisTask();
void __stdcall Kernel_cSuspendTask(int32_t id, bool ok);
void __stdcall Kernel_cResumeTask(int32_t id);
void __stdcall Kernel_cSetPriority(int32_t id, int32_t level);
int32_t __stdcall Kernel_cTaskPriority(int32_t id);
uint32_t __stdcall Kernel_cTaskState(int32_t id);
void __stdcall Kernel_cCompleteTask(int32_t id);
bool __stdcall Kernel_cShouldComplete(int32_t id);
bool __stdcall Kernel_cSweeped(int32_t id);
void __stdcall Kernel_cTaskRespond(int32_t id, int32_t* respondTime);
void __stdcall Kernel_cCloseTask(int32_t id, bool* ok);
void __stdcall Kernel_cAbortTask(int32_t id);
void __stdcall Kernel_cTrapTask(int32_t id);
void __stdcall Kernel_cDumpTask(int32_t id);
void __stdcall Kernel_cSleep(int32_t time);
void __stdcall Kernel_cTurn();
void __stdcall Kernel_cEnumRunningTasks(int32_t* n, int32_t* list, int32_t listLength);
void __stdcall Kernel_cGetTaskStack(int32_t id, int32_t* base, int32_t* fp, int32_t* sp);
void __stdcall Kernel_cWaitTaskComplete(int32_t id, int32_t timeMs);
}

// Suspends t's thread one level more at a safe point: the thread has ended,
// or it is in none of the kernel's spans, not counted at the gate, and
// parked (in cSleep, say) or in the code of its native module or of the
// Kernel (task_stop.h). False, with the thread running as before, if no
// such point came within tryTime milliseconds.
bool StrictSuspend(TaskNode* t, int32_t tryTime);

}  // namespace vt::kernel
