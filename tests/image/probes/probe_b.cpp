#include "boot/linked_module.h"
#include "kernel/kernel.h"
#include "kernel/traps/trap_hooks.h"
#include "print.h"

namespace {
void __stdcall Viewer() {}
}  // namespace

VT_MODULE_BODY(ProbeB) {
    Print("body ProbeB\n");
    Kernel_InstallTrapViewer(Viewer);
    Kernel_Quit(0);
}

// Quit removes the trap viewer before it runs the terminators.
VT_MODULE_TERMINATOR(ProbeB) { Print(vt::kernel::trapViewer ? "term ProbeB, viewer installed\n" : "term ProbeB\n"); }
