// A c-lock kind is known by its release procedure: the record's lockProc
// holds the address of the release procedure of the kind held.
//
// The heap read lock and the exclusive lock cannot be taken twice (weaksCS is
// a plain word, and the other threads would be frozen twice): a second take
// by the holder leaves the depth as it was and raises trap 20.
#include "kernel/locks/c_locks.h"

#include "kernel/locks/gate.h"
#include "kernel/kernel.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/parking.h"
#include "kernel/locks/spans.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" {
extern "C" { int32_t Kernel_trapCount, Kernel_err, Kernel_pc, Kernel_sp, Kernel_fp, Kernel_stack, Kernel_val; }
}

namespace {

using Release = void(__stdcall*)();

uint32_t KindOf(Release r) { return reinterpret_cast<uint32_t>(r); }

abi::TLS& CountTake(Release kind, bool reentrant) {
    abi::TLS& r = ThreadRecord();
    if (r.lockCount != 0) {
        if (r.lockProc != KindOf(kind)) {
            Kernel_cUnlock();
            Trap<trap::badArgument>();
        }
        if (!reentrant) Trap<trap::badArgument>();
    }
    ++r.lockCount;
    r.lockProc = KindOf(kind);
    return r;
}

void CopyTrapRecord(const abi::TLS& r) {
    Kernel_trapCount = r.trapCount;
    Kernel_err = r.err;
    Kernel_pc = r.pc;
    Kernel_sp = r.sp;
    Kernel_fp = r.fp;
    Kernel_stack = r.stack;
    Kernel_val = r.val;
}

// The underlying locks' releases, without the bookkeeping.
void LeaveTrapInfo() { Leave(trapInfoCS); }
void LeaveTaskList() { Leave(tasksCS); }

void UnlockHeapForRead() {
    heapReader = 0;
    ReleaseWeaks();
    OpenGate();
    LeaveHeapLocks();
}

// In the order in which cUnlock tries them.
const Release kinds[] = {Kernel_cUnlockModList, Kernel_cUnlockTrapInfo, Kernel_cUnlockTaskList, Kernel_cUnlockHeap,
                         Kernel_cUnlockExclusive};

// A release of a kind the thread does not hold would leave a critical
// section that it does not own, or open a gate it did not close: trap 20
// and change nothing.
void CountRelease(Release kind, void (*leave)()) {
    abi::TLS& r = ThreadRecord();
    if (r.lockCount <= 0 || r.lockProc != KindOf(kind)) Trap<trap::badArgument>();
    --r.lockCount;
    ForModuleCode(leave);
}

}  // namespace

extern "C" void __stdcall Kernel_cLockModList() {
    CountTake(Kernel_cUnlockModList, true);
    ForModuleCode(EnterModCS);
}

extern "C" void __stdcall Kernel_cUnlockModList() { CountRelease(Kernel_cUnlockModList, LeaveModCS); }

extern "C" void __stdcall Kernel_cLockTrapInfo() {
    abi::TLS& r = CountTake(Kernel_cUnlockTrapInfo, true);
    ForModuleCode([] { Enter(trapInfoCS); });
    CopyTrapRecord(r);
}

extern "C" void __stdcall Kernel_cUnlockTrapInfo() { CountRelease(Kernel_cUnlockTrapInfo, LeaveTrapInfo); }

extern "C" void __stdcall Kernel_cLockTaskList() {
    CountTake(Kernel_cUnlockTaskList, true);
    ForModuleCode([] { Enter(tasksCS); });
}

extern "C" void __stdcall Kernel_cUnlockTaskList() { CountRelease(Kernel_cUnlockTaskList, LeaveTaskList); }

// Other threads keep running, but none can allocate, free, collect or handle a trap.
extern "C" void __stdcall Kernel_cLockHeapForRead() {
    CountTake(Kernel_cUnlockHeap, false);
    ForModuleCode([] {
        EnterHeapLocks();
        heapReader = GetCurrentThreadId();
        CloseGate(false);
        DrainGate();
        TakeWeaks();
    });
}

extern "C" void __stdcall Kernel_cUnlockHeap() { CountRelease(Kernel_cUnlockHeap, UnlockHeapForRead); }

extern "C" void __stdcall Kernel_cLockExclusive() {
    abi::TLS& r = CountTake(Kernel_cUnlockExclusive, false);
    ForModuleCode(LockExclusive);
    CopyTrapRecord(r);
}

extern "C" void __stdcall Kernel_cUnlockExclusive() { CountRelease(Kernel_cUnlockExclusive, UnlockExclusive); }

void ReleaseCLocksAfterTrap(abi::TLS& r) {
    while (r.lockCount > 0 && r.lockProc != KindOf(Kernel_cUnlockExclusive)) Kernel_cUnlock();
}

// A thread sent here from a parked wait ends its parking first: no freezer
// may take it for one held still while it gives its locks back.
void __stdcall LeaveCLocksAndExit() {
    ThreadRecordBlock* b = CurrentBlock();
    if (b && b->parking) Unpark(b->parking);
    abi::TLS& r = ThreadRecord();
    while (r.lockCount > 0) Kernel_cUnlock();
    ExitThread(0);
}

extern "C" void __stdcall Kernel_cUnlock() {
    abi::TLS& r = ThreadRecord();
    if (r.lockCount <= 0) Trap<trap::badArgument>();
    for (Release release : kinds)
        if (r.lockProc == KindOf(release)) return release();
    Trap<trap::internalFailure>();
}

}  // namespace vt::kernel
