// Traps seen from a module body: what VELTRANE_PROBE asks for.
//   restart          a main loop that traps once and is started again, then Quit(0)
//   load             a main loop whose first run loads Trapper, whose body traps;
//                    the second run says whether another thread can take moduleCS
//   before-start     a trap before any main loop
//   overflow         a stack overflow before any main loop
//   overflow-twice   the same, and the terminator overflows once more under Try
//   platform-thread  Try and an interface method that trap on a thread the kernel did not start
//   fatal            FatalError(7, ...)
//   crash            a write through NIL on a thread the kernel did not start, outside any Try
// The terminator, which Quit runs, uses 16 KiB of stack and says so.
#include "boot/linked_module.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/modules/module_list.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"
#include "print.h"

using namespace vt::kernel;

namespace {

int loops;

void __stdcall Loop() {
    ++loops;
    Print(loops == 1 ? "loop 1\n" : "loop 2\n");
    if (loops == 1) Trap<20>();
    Kernel_Quit(0);
}

DWORD WINAPI TakeModuleCS(void*) {
    if (!TryEnterCriticalSection(&moduleCS)) return 0;
    LeaveCriticalSection(&moduleCS);
    return 1;
}

void __stdcall LoadLoop() {
    ++loops;
    if (loops == 1) {
        Print("loop 1\n");
        Kernel_ThisMod(u"Trapper", 8);
        Print("not reached\n");
    }
    DWORD taken = 0;
    HANDLE h = CreateThread(nullptr, 0, TakeModuleCS, nullptr, 0, nullptr);
    if (h && WaitForSingleObject(h, 10000) == WAIT_OBJECT_0) GetExitCodeThread(h, &taken);
    Print(taken ? "loop 2: moduleCS free\n" : "loop 2: moduleCS held\n");
    Print(modCScount == 0 ? "levels 0\n" : "levels left\n");
    Kernel_Quit(0);
}

int __attribute__((noinline)) Deep(int n);
int (*volatile deep)(int) = Deep;
int Deep(int n) {
    volatile char pad[256];
    pad[0] = static_cast<char>(n);
    return deep(n + 1) + pad[0];
}

void __stdcall DeepUnderTry(int32_t, int32_t, int32_t) { deep(0); }

bool Asked(const char* mode) {
    char value[32];
    DWORD n = GetEnvironmentVariableA("VELTRANE_PROBE", value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) return false;
    int i = 0;
    for (; mode[i]; ++i)
        if (value[i] != mode[i]) return false;
    return value[i] == 0;
}

// Several KiB of stack, each page touched, as a terminator may well need.
void __attribute__((noinline)) UseStack() {
    volatile char area[16384];
    for (unsigned i = 0; i < sizeof(area); i += 512) area[i] = static_cast<char>(i);
    Print(area[sizeof(area) - 512] == static_cast<char>(sizeof(area) - 512) ? "terminator used 16 KiB of stack\n"
                                                                            : "terminator lost its stack\n");
}

void __stdcall Halt21(int32_t, int32_t, int32_t) { Trap<21>(); }

// A method called through a COM interface (receiver and one parameter)
// that installs its interface frame and halts with 22, as compiled code does.
extern "C" __attribute__((naked)) int32_t __stdcall ProbeTrappingMethod(int32_t, int32_t) {
    asm volatile(
        "pushl %ebp\n\tpushl %ebx\n\tpushl %edi\n\tpushl %esi\n\t"
        "pushl $8\n\tpushl $_Kernel_InterfaceTrapHandler@16\n\tpushl %fs:0\n\tmovl %esp, %fs:0\n\t"
        ".byte 0x8D, 0xF0, 22");
}

const char* RecordState() { return CurrentTLS() ? "with a record\n" : "without a record\n"; }

DWORD WINAPI PlatformThread(void*) {
    Print("platform thread ");
    Print(RecordState());
    Kernel_Try(Halt21, 0, 0, 0);
    Print("Try returned, ");
    Print(RecordState());
    int32_t result = ProbeTrappingMethod(0, 0);
    Print(result == interfaceTrapResult ? "method returned 8000FFFF, " : "method returned something else, ");
    Print(RecordState());
    return 0;
}

DWORD WINAPI CrashingThread(void*) {
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}

void RunPlatformThread(LPTHREAD_START_ROUTINE body) {
    HANDLE h = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (WaitForSingleObject(h, 20000) != WAIT_OBJECT_0) Print("the platform thread did not end\n");
    CloseHandle(h);
    Kernel_Quit(0);
}

}  // namespace

VT_MODULE_BODY(ProbeTraps) {
    if (Asked("restart")) Kernel_Start(Loop);
    if (Asked("load")) Kernel_Start(LoadLoop);
    if (Asked("before-start")) Trap<20>();
    if (Asked("overflow") || Asked("overflow-twice")) deep(0);
    if (Asked("platform-thread")) RunPlatformThread(PlatformThread);
    if (Asked("crash")) RunPlatformThread(CrashingThread);
    if (Asked("fatal")) Kernel_FatalError(7, u"probe failed", 13);
    Print("not reached\n");
}

VT_MODULE_TERMINATOR(ProbeTraps) {
    UseStack();
    if (Asked("overflow-twice")) {
        Kernel_Try(DeepUnderTry, 0, 0, 0);
        Print("caught again\n");
    }
}
