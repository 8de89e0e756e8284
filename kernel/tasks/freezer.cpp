#include "kernel/tasks/freezer.h"

#include "kernel/kernel.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/suspend.h"
#include "kernel/tasks/task_table.h"

namespace vt::kernel {

CONTEXT mainFrozen;

namespace {

// Whether the freeze under way holds a parked thread and so has reset the
// thaw event; written only by the freezer. A freeze that holds none makes
// no call of the event: each is a round trip to the platform's server.
bool holding;

// Every kernel thread but the caller: its handle, parking and frozen registers.
template <class Visit>
void EachOther(Visit visit) {
    DWORD self = GetCurrentThreadId();
    for (TaskNode* chain : tasks)
        for (TaskNode* t = chain; t; t = t->next)
            if (t->uid != self) visit(reinterpret_cast<HANDLE>(t->id), t->parking, t->frozen);
    if (self != mainThreadId) visit(mainThread, mainParking, mainFrozen);
}

}  // namespace

// Freezing holds the suspension word, so that no thread that task control
// has it suspend (cSuspendTask, cDumpTask ...) is being suspended meanwhile
// by the very thread it suspends. A thread parked in a wait is held there
// rather than suspended (parking.h); the nodes, and so their parkings, stay
// while the holder of tasksCS freezes. Every thread is asked to stop before
// any is waited for, so that their stops overlap: the registers are read,
// which waits for a thread's stop, in a second pass.
void FreezeAll(bool suspend) {
    if (!suspend) {
        EachOther([](HANDLE thread, Parking& parking, CONTEXT&) {
            if (!ReleaseHeld(&parking)) ResumeThread(thread);
        });
        if (holding) SetEvent(thawed);
        holding = false;
        return;
    }
    TakeSuspension();
    EachOther([](HANDLE thread, Parking& parking, CONTEXT& frozen) {
        frozen.ContextFlags = 0;
        if (parking.state == Parking::parked && !holding) {
            ResetEvent(thawed);
            holding = true;
        }
        if (!HoldParked(&parking) && SuspendThread(thread) != static_cast<DWORD>(-1)) frozen.ContextFlags = frozenRegisters;
    });
    EachOther([](HANDLE thread, Parking&, CONTEXT& frozen) {
        if (frozen.ContextFlags && !GetThreadContext(thread, &frozen)) frozen.ContextFlags = 0;
    });
    ReleaseSuspension();
}

}  // namespace vt::kernel
