// Weak pointers: a WeakPointer record holds its target's address untraced;
// an item of the list weaks names both blocks, and each collection clears
// the pointers whose target (or which themselves) died and drops their items.
//
// Two steps, around the marking of the finalizable objects: a target is
// judged by what the roots reach, so one that only records being finalized
// reach reads NIL; a pointer is judged afterwards, so one that a record
// being finalized holds still reads its target in the finalizer.
#include "kernel/collector/collector.h"

#include "kernel/locks/gate.h"
#include "kernel/locks/lock_order.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" { WeakList Kernel_weaks; }

// Both records are allocated before the spin word is taken. The holder of
// the exclusive lock holds weaksCS already.
extern "C" WeakPointer __stdcall Kernel_NewWeakPointer(void* targetRecord) {
    auto target = reinterpret_cast<uint32_t>(targetRecord);
    if (!target) Trap<trap::badArgument>();
    auto* wp = reinterpret_cast<WeakPointer>(Kernel_NewRec(reinterpret_cast<int32_t>(&Kernel_WeakPointer_rec_desc)));
    if (!wp) return nullptr;
    wp->adr = target;
    auto* item = reinterpret_cast<WeakList>(Kernel_NewRec(reinterpret_cast<int32_t>(&Kernel_WeakList_rec_desc)));
    if (!item) return nullptr;
    item->target = target - 4;
    item->pointer = reinterpret_cast<uint32_t>(wp) - 4;
    bool take = !HoldsExclusiveLock();
    if (take) TakeWeaks();
    item->next = Kernel_weaks;
    Kernel_weaks = item;
    if (take) ReleaseWeaks();
    return wp;
}

extern "C" void __stdcall Kernel_WeakPointer_Target(WeakPointer w, void** p) {
    *p = nullptr;
    *p = reinterpret_cast<void*>(w->adr);
}

namespace {

// Clears and drops the items whose block at offset dies.
void DropItems(uint32_t WeakListRec::* block) {
    WeakList prev = nullptr;
    for (WeakList i = Kernel_weaks; i; i = i->next) {
        if (!Marked(i->*block)) {
            reinterpret_cast<WeakPointer>(i->pointer + 4)->adr = 0;
            (prev ? prev->next : Kernel_weaks) = i->next;
        } else {
            prev = i;
        }
    }
}

}  // namespace

void SweepWeaks() { DropItems(&WeakListRec::target); }

void SweepWeakPointers() { DropItems(&WeakListRec::pointer); }

}  // namespace vt::kernel
