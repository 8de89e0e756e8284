#include "kernel/locks/locks.h"

#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/spans.h"

namespace vt::kernel {

CRITICAL_SECTION heapCS, moduleCS, trapInfoCS, listsCS, trapCS, tasksCS;

namespace {
CRITICAL_SECTION* const creationOrder[] = {&heapCS, &moduleCS, &trapInfoCS, &listsCS, &trapCS, &tasksCS};
}

void InitLocks() {
    for (CRITICAL_SECTION* cs : creationOrder) InitializeCriticalSection(cs);
}

void DeleteLocks() {
    for (CRITICAL_SECTION* cs : creationOrder) DeleteCriticalSection(cs);
}

int32_t modCScount;

void EnterModCS() {
    Enter(moduleCS);
    ++modCScount;
}

void LeaveModCS() {
    --modCScount;
    Leave(moduleCS);
}

// Only the owner's levels are given up: modCScount counts the levels of
// whichever thread owns moduleCS, and leaving a section that another thread
// owns would break it for both.
void ModInitCompleted() {
    while (modCScount > 0 && Holds(moduleCS)) LeaveModCS();
}

EXCEPTION_DISPOSITION __cdecl ParkingFrame::Unwound(EXCEPTION_RECORD* rec, void* frame, CONTEXT*, void*) {
    if (rec->ExceptionFlags & EXCEPTION_UNWINDING) Unpark(static_cast<ParkingFrame*>(frame)->parking);
    return ExceptionContinueSearch;
}

void ParkedSleep(DWORD ms) {
    ThreadRecordBlock* b = OwnBlock();
    if (b) b->parked = b->parked + 1;
    Parked([ms] { Sleep(ms); });
    if (b) b->parked = b->parked - 1;
}

DWORD ParkedWait(HANDLE object, DWORD ms) {
    DWORD result;
    Parked([&result, object, ms] { result = WaitForSingleObject(object, ms); });
    return result;
}

}  // namespace vt::kernel
