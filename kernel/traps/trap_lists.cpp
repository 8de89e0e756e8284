// Installing a procedure refuses NIL with trap 20, as an entry that could
// only trap. The entry is allocated before listsCS is entered, since the
// allocator's slow path takes moduleCS and trapCS before listsCS; when the
// heap has no room for it the procedure raises trap 100 (the kernel's
// number for a resource it could not get) and the list stays as it was.
//
// Cleanup holds trapCS and then listsCS while it calls the cleaners, in
// the order in which the trap handler and the allocator take them: a
// cleaner that traps re-enters trapCS instead of waiting for it behind
// listsCS while a collection or a trap handling in another thread holds
// trapCS and waits for listsCS.
#include "kernel/traps/trap_lists.h"

#include "kernel/heap/heap_records.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/traps/trap.h"

namespace vt::kernel {

extern "C" { CList Kernel_trapCheckers; }
extern "C" { CList Kernel_cleaners; }

namespace {

void Install(CList& head, Command p) {
    if (!p) Trap<trap::badArgument>();
    auto e = reinterpret_cast<CList>(Kernel_NewRec(reinterpret_cast<int32_t>(&Kernel_CList_rec_desc)));
    if (!e) Trap<trap::internalFailure>();
    e->do_ = p;
    Enter(listsCS);
    e->next = head;
    head = e;
    Leave(listsCS);
}

// Called under listsCS. The entry keeps its next, so a walk standing on it goes on.
void Unlink(CList& head, CList entry) {
    for (CList* link = &head; *link; link = &(*link)->next)
        if (*link == entry) {
            *link = entry->next;
            return;
        }
}

void Remove(CList& head, Command p) {
    Enter(listsCS);
    for (CList e = head; e; e = e->next)
        if (e->do_ == p) {
            Unlink(head, e);
            break;
        }
    Leave(listsCS);
}

}  // namespace

void __stdcall CleanupTry(int32_t a, int32_t, int32_t) {
    CList e = reinterpret_cast<CList>(a);
    e->do_();
    e->trapped = false;
}

extern "C" void __stdcall Kernel_InstallTrapGlobalChecker(Handler h) { Install(Kernel_trapCheckers, h); }
extern "C" void __stdcall Kernel_RemoveTrapGlobalChecker(Handler h) { Remove(Kernel_trapCheckers, h); }
extern "C" void __stdcall Kernel_InstallCleaner(Command p) { Install(Kernel_cleaners, p); }
extern "C" void __stdcall Kernel_RemoveCleaner(Command p) { Remove(Kernel_cleaners, p); }

// An entry still marked trapped was left so by a call that trapped during
// an earlier Cleanup: it goes without being called.
extern "C" void __stdcall Kernel_Cleanup() {
    Enter(trapCS);
    Enter(listsCS);
    for (CList e = Kernel_cleaners; e; e = e->next) {
        if (e->trapped) {
            Unlink(Kernel_cleaners, e);
        } else {
            e->trapped = true;
            Kernel_Try(CleanupTry, reinterpret_cast<int32_t>(e), 0, 0);
        }
    }
    Leave(listsCS);
    Leave(trapCS);
}

}  // namespace vt::kernel
