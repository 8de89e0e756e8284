#include "boot/linked_module.h"
#include "kernel/kernel.h"
#include "print.h"

VT_MODULE_BODY(ProbeB) {
    Print("body ProbeB\n");
    vt::kernel::Kernel_Quit(0);
}

VT_MODULE_TERMINATOR(ProbeB) { Print("term ProbeB\n"); }
