#include "kernel/traps/trap_hooks.h"

#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/objects/record_tag.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_lists.h"

namespace vt::kernel {

Handler trapViewer;

namespace {

// Set while the checkers of a handling run; guarded by trapCS, which every
// handling holds. A trap that a checker raises is handled in full but
// without calling the checkers again, so that a checker that traps every
// time cannot recurse without end.
bool checkersRunning;

// The field next of the TrapCleaner at c.
uint32_t& NextOf(uint32_t c) { return *reinterpret_cast<uint32_t*>(c + decl::Kernel::TrapCleaner_rec_next); }

void CallCleanup(uint32_t c) {
    uint32_t method = RecordMethod(reinterpret_cast<const void*>(c), decl::Kernel::TrapCleaner_rec_Cleanup_slot);
    if (method) reinterpret_cast<void(__stdcall*)(uint32_t)>(method)(c);
}

}  // namespace

void __stdcall TrapCleanupTry(int32_t a, int32_t b, int32_t) {
    if (a) CallCleanup(static_cast<uint32_t>(a));
    else reinterpret_cast<Handler>(b)();
}

void TrapCleanup() {
    abi::TLS* t = CurrentTLS();
    while (uint32_t c = t->trapCleaners) {
        t->trapCleaners = NextOf(c);
        Kernel_Try(TrapCleanupTry, static_cast<int32_t>(c), 0, 0);
    }
    if (t->err == trap::silent || checkersRunning) return;
    checkersRunning = true;
    if (t->trapChecker) Kernel_Try(TrapCleanupTry, 0, static_cast<int32_t>(t->trapChecker), 0);
    Enter(listsCS);
    for (CList e = Kernel_trapCheckers; e; e = e->next) Kernel_Try(TrapCleanupTry, 0, reinterpret_cast<int32_t>(e->do_), 0);
    Leave(listsCS);
    checkersRunning = false;
}

extern "C" void __stdcall Kernel_InstallTrapViewer(Handler h) {
    Enter(listsCS);
    trapViewer = h;
    Leave(listsCS);
}

extern "C" void __stdcall Kernel_InstallTrapChecker(Handler h) {
    ThreadRecord().trapChecker = reinterpret_cast<uint32_t>(h);
}

extern "C" void __stdcall Kernel_PushTrapCleaner(decl::Kernel::TrapCleaner cleaner) {
    auto c = reinterpret_cast<uint32_t>(cleaner);
    abi::TLS& t = ThreadRecord();
    for (uint32_t e = t.trapCleaners; e; e = NextOf(e))
        if (e == c) Trap<trap::badArgument>();
    NextOf(c) = t.trapCleaners;
    t.trapCleaners = c;
}

extern "C" void __stdcall Kernel_PopTrapCleaner(decl::Kernel::TrapCleaner cleaner) {
    auto c = reinterpret_cast<uint32_t>(cleaner);
    abi::TLS& t = ThreadRecord();
    while (uint32_t top = t.trapCleaners) {
        t.trapCleaners = NextOf(top);
        if (top == c) break;
    }
}

extern "C" void __stdcall Kernel_TrapCleaner_Cleanup(decl::Kernel::TrapCleaner) {}

}  // namespace vt::kernel
