// Traps seen from a module body: what VELTRANE_PROBE asks for.
//   restart       a main loop that traps once and is started again, then Quit(0)
//   load          a main loop whose first run loads Trapper, whose body traps;
//                 the second run says whether another thread can take moduleCS
//   before-start  a trap before any main loop
//   overflow      a stack overflow before any main loop
//   fatal         FatalError(7, ...)
#include "boot/linked_module.h"
#include "kernel/traps/fatal_error.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/modules/module_list.h"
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

DWORD WINAPI TakeModuleCS(void*) {
    if (!TryEnterCriticalSection(&vt::kernel::moduleCS)) return 0;
    LeaveCriticalSection(&vt::kernel::moduleCS);
    return 1;
}

void __stdcall LoadLoop() {
    ++loops;
    if (loops == 1) {
        Print("loop 1\n");
        vt::kernel::Kernel_ThisMod(u"Trapper", 8);
        Print("not reached\n");
    }
    DWORD taken = 0;
    HANDLE h = CreateThread(nullptr, 0, TakeModuleCS, nullptr, 0, nullptr);
    if (h && WaitForSingleObject(h, 10000) == WAIT_OBJECT_0) GetExitCodeThread(h, &taken);
    Print(taken ? "loop 2: moduleCS free\n" : "loop 2: moduleCS held\n");
    Print(vt::kernel::modCScount == 0 ? "levels 0\n" : "levels left\n");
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
    if (Asked("load")) vt::kernel::Kernel_Start(LoadLoop);
    if (Asked("before-start")) vt::kernel::Trap<20>();
    if (Asked("overflow")) deep(0);
    if (Asked("fatal")) vt::kernel::Kernel_FatalError(7, u"probe failed", 13);
    Print("not reached\n");
}
