// Traps seen from a module body: what VELTRANE_PROBE asks for.
//   restart       a main loop that traps once and is started again, then Quit(0)
//   before-start  a trap before any main loop
//   overflow      a stack overflow before any main loop
//   fatal         FatalError(7, ...)
#include "boot/linked_module.h"
#include "kernel/traps/fatal_error.h"
#include "kernel/kernel.h"
#include "kernel/traps/trap.h"
#include "print.h"

namespace {

int loops;

void __stdcall Loop() {
    ++loops;
    Print(loops == 1 ? "loop 1\n" : "loop 2\n");
    if (loops == 1) vt::kernel::Trap<20>();
    vt::kernel::Kernel_Quit(0);
}

int __attribute__((noinline)) Deep(int n);
int (*volatile deep)(int) = Deep;
int Deep(int n) {
    volatile char pad[256];
    pad[0] = static_cast<char>(n);
    return deep(n + 1) + pad[0];
}

bool Asked(const char* mode) {
    char value[32];
    DWORD n = GetEnvironmentVariableA("VELTRANE_PROBE", value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) return false;
    int i = 0;
    for (; mode[i]; ++i)
        if (value[i] != mode[i]) return false;
    return value[i] == 0;
}

}  // namespace

VT_MODULE_BODY(ProbeTraps) {
    if (Asked("restart")) vt::kernel::Kernel_Start(Loop);
    if (Asked("before-start")) vt::kernel::Trap<20>();
    if (Asked("overflow")) deep(0);
    if (Asked("fatal")) vt::kernel::Kernel_FatalError(7, u"probe failed", 13);
    Print("not reached\n");
}
