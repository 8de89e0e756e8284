// Start-up and shutdown: the Kernel body, Init, InitModule, Start, Quit and
// the Kernel's terminator.
#include <ole2.h>

#include "boot/linked_module.h"
#include "kernel/services/characters.h"
#include "kernel/services/clock.h"
#include "kernel/collector/collector.h"
#include "kernel/heap/heap.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/modules/module_list.h"
#include "kernel/splash/splash.h"
#include "kernel/tasks/task_table.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"
#include "kernel/traps/trap_hooks.h"

namespace vt::kernel {

extern "C" { Module* Kernel_modList; }

uint32_t baseStack;
uint32_t mainStackTop;
uint32_t startFrame;
bool staticImage;
bool inDll;
bool dllMem;
HANDLE mainThread;
DWORD mainThreadId;
void* excpPtr;
LONG(WINAPI* InterlockedCompareExchange)(LONG volatile*, LONG, LONG);
bool terminating;
Command restart;

namespace {

constexpr uint16_t fpuKeptBits = 0xF0C0;  // of the mask 0xFFFFF0C0
constexpr uint16_t fpuSetBits = 0x33E;    // all exceptions masked but invalid operation; 64-bit mantissa; nearest

}  // namespace

void InitFpu() {
    uint16_t cw;
    asm volatile("fninit\n\tfnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & fpuKeptBits) | fpuSetBits);
    asm volatile("fldcw %0" ::"m"(cw));
}

namespace {

uint32_t StackBaseOfThread() {
    uint32_t base;
    asm volatile("movl %%fs:4, %0" : "=r"(base));
    return base;
}

// With EBX, ESI and EDI cleared and the stack below cleared: a module's
// command saves those registers in its frame, and leaves slots of its
// frames unwritten, which the collector scans while the command runs (a
// body's main loop, the whole session). What the loader left there, any
// word at all (a file time, a register), was taken for a pointer and kept
// a dropped structure alive. EBP stays: the collector follows the frame
// chain. The stack is cleared downwards, a word at a time, so that each
// page is touched after the one above it, as the stack's guard page asks.
constexpr uint32_t clearedBelowCommand = 16 * 1024;

void CallCommand(uint32_t entry) {
    asm volatile(
        "pushl %%ebx\n\t"
        "pushl %%esi\n\t"
        "pushl %%edi\n\t"
        "leal -4(%%esp), %%ecx\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %1, %%edx\n"
        "1:\n\t"
        "movl $0, (%%ecx)\n\t"
        "subl $4, %%ecx\n\t"
        "cmpl %%edx, %%ecx\n\t"
        "jae 1b\n\t"
        "xorl %%ebx, %%ebx\n\t"
        "xorl %%esi, %%esi\n\t"
        "xorl %%edi, %%edi\n\t"
        "call *%0\n\t"
        "popl %%edi\n\t"
        "popl %%esi\n\t"
        "popl %%ebx"
        : "+a"(entry)
        : "i"(clearedBelowCommand)
        : "ecx", "edx", "memory", "cc");
}

}  // namespace

// Entered from the entry stub with the head of the linked module list in EBX,
// and once more by InitModule, where it does nothing.
extern "C" __attribute__((naked, section(".text$0"))) void __stdcall Kernel_Body() {
    asm volatile(
        "movl %esp, %eax\n\t"
        "pushl %eax\n\t"
        "pushl %ebx\n\t"
        "call _KernelBodyStart@8\n\t"
        "ret");
}

extern "C" __attribute__((used)) void __stdcall KernelBodyStart(Module* head, uint32_t sp) {
    if (Kernel_modList) return;
    Kernel_modList = head;
    baseStack = sp;
    mainStackTop = StackBaseOfThread();
    // For a trap before InitTLS, which sets it again.
    mainTLS.record.base = static_cast<int32_t>(sp);
    staticImage = head->flags & abi::moduleFlag::initDone;
    inDll = head->flags & abi::moduleFlag::dllImage;
    dllMem = inDll;
    FvlRun();
}

void Init() {
    InitLocks();
    InterlockedCompareExchange = reinterpret_cast<decltype(InterlockedCompareExchange)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("KERNEL32"), "InterlockedCompareExchange")));
    // Lives as long as the module bodies run: Init does not return before Quit.
    ExceptionRegistration frame;
    if (!inDll) {
        frame.prev = CurrentExceptionChain();
        frame.handler = reinterpret_cast<void*>(&TrapHandler);
        excpPtr = &frame;
        SetExceptionChain(&frame);
    }
    Kernel_comSig = Kernel_Command_desc.size;
    PrepareHeap();
    FvlWait();
    OutputDebugStringA("Veltrane started");
    SetUpHeap();
    OleInitialize(nullptr);
    if (inDll) baseStack = StackBaseOfThread();
    else InitFpu();
    InitTLS();
    FvlWait();
    InitLowerCase();
    if (!staticImage) {
        InitModule(Kernel_modList);
        if (!inDll) Kernel_Quit(1);
    }
    ResetTime();
}

void InitModule(Module* mod) {
    Module* next = mod->next.get();
    if (!(mod->flags & abi::moduleFlag::dynamic) && next && !(next->flags & abi::moduleFlag::initDone)) InitModule(next);
    if (!(mod->flags & abi::moduleFlag::initDone)) {
        mod->flags |= abi::moduleFlag::initDone;
        CallCommand(mod->code.value);
    }
}

extern "C" void __stdcall Kernel_Start(Command code) {
    if (GetCurrentThreadId() != mainThreadId) Trap<trap::badArgument>();
    ModInitCompleted();
    restart = code;
    uint32_t sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    baseStack = sp;
    mainTLS.record.base = static_cast<int32_t>(sp);
    // Where the collector's scan of the frames above the main loop begins.
    startFrame = reinterpret_cast<uint32_t>(__builtin_frame_address(0));
    code();
    startFrame = 0;
}

// A trap inside Quit is reported and continues the main thread in Quit(1)
// again; that second entry ends the process with the code the first was
// given, instead of running the shutdown, and trapping, once more.
extern "C" void __stdcall Kernel_Quit(int32_t exitCode) {
    if (GetCurrentThreadId() != mainThreadId) Trap<trap::badArgument>();
    static bool quitting;
    static int32_t quitCode;
    if (quitting) EndProcess(static_cast<UINT>(quitCode));
    quitting = true;
    quitCode = exitCode;
    KillAll();
    Kernel_InstallTrapViewer(nullptr);
    restart = nullptr;
    bool wasTerminating = terminating;
    terminating = true;
    for (Module* m = Kernel_modList; m; m = m->next.get()) {
        if (!(staticImage && wasTerminating)) RunTerminator(m);
        ReleaseIPtrs(m);
    }
    FinalizeAll();
    OleUninitialize();
    DeleteLocks();
    if (inDll) return;
    SetExceptionChain(static_cast<ExceptionRegistration*>(excpPtr)->prev);
    FvlEnd();
    ReportCounters();
    EndProcess(static_cast<UINT>(exitCode));
}

// Not ExitProcess: under Wine it leaves the server first and then runs the
// C library's exit on the host, and the server kills a process that has not
// ended half a second after it left, as happens on a loaded machine: the
// exit code becomes SIGKILL's. TerminateProcess ends the process at once with
// its code. It runs no DLL's detach: what the kernel has to end, Quit ended.
void EndProcess(UINT exitCode) {
    for (;;) TerminateProcess(GetCurrentProcess(), exitCode);
}

VT_MODULE_TERMINATOR(Kernel) {
    if (terminating) return;
    terminating = true;
    Kernel_Quit(0);
}

}  // namespace vt::kernel
