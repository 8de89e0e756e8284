// Misuse of the kernel's locks and loader-result procedures, one case per
// run, chosen by the environment variable VELTRANE_PROBE. The body provokes
// the trap; a vectored handler, which sees the exception before the
// kernel's handler does, prints the trap number that the trap instruction
// carries, and the terminator, which the kernel's shutdown after the trap
// runs, prints the lock state left to the thread.
#include <new>

#include "boot/linked_module.h"
#include "kernel/traps/trap.h"
#include "kernel/locks/c_locks.h"
#include "kernel/locks/gate.h"
#include "kernel/heap/heap_records.h"
#include "kernel/kernel.h"
#include "kernel/locks/locks.h"
#include "kernel/modules/module_list.h"
#include "kernel/locks/tls.h"
#include "print.h"

using namespace vt::kernel;

namespace {

// Writes the digits from the end of the buffer towards its start. Twelve bytes just hold the
// longest text, -2147483648, with its closing zero.
void PrintInt(int32_t v) {
    char text[12];
    char* p = text + sizeof(text);
    *--p = 0;
    // Negating after the conversion to unsigned avoids signed overflow: -2147483648 becomes
    // 2147483648, which int32_t cannot hold.
    uint32_t u = v < 0 ? -static_cast<uint32_t>(v) : v;
    do *--p = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) *--p = '-';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), p, static_cast<DWORD>(text + sizeof(text) - 1 - p), &written, nullptr);
}

bool Is(const char* a, const char* b) { return lstrcmpA(a, b) == 0; }

// Searching on after the print lets the trap still reach the kernel's handler, whose shutdown then
// runs the terminator below.
LONG WINAPI ReportTrap(EXCEPTION_POINTERS* e) {
    auto* at = static_cast<const uint8_t*>(e->ExceptionRecord->ExceptionAddress);
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION) return EXCEPTION_CONTINUE_SEARCH;
    // Packs three instruction bytes, lowest address first: 8D F0 16 gives 0x16F08D. A negative
    // result means the illegal instruction is no trap, so it is passed on unprinted.
    int n = vt::kernel::TrapInstructionNumber(static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16));
    if (n < 0) return EXCEPTION_CONTINUE_SEARCH;
    Print("trap ");
    PrintInt(n);
    if (!CurrentTLS()) {
        // No kernel handler watches a thread the kernel did not start.
        Print(" in a thread without a record\n");
        EndProcess(3);
    }
    Print("\n");
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI Foreign(void*) {
    Kernel_cLockModList();
    return 0;
}

// The hook is passed as the address of fields, so that the descriptor pointer in tag lies in front
// of the record.
struct {
    const void* tag = &Kernel_LoaderHook_rec_desc;
    vt::abi::LoaderResult fields{};
} abstractHook;

// A trap leaves the case where it happens. A case that runs through, like an unknown name, reaches
// "no trap" at the end.
void Provoke(const char* which) {
    if (Is(which, "other-kind")) {
        Kernel_cLockModList();
        Kernel_cLockModList();
        Kernel_cLockTaskList();
    } else if (Is(which, "exclusive-twice")) {
        Kernel_cLockExclusive();
        Kernel_cLockExclusive();
    } else if (Is(which, "heap-read-twice")) {
        Kernel_cLockHeapForRead();
        Kernel_cLockHeapForRead();
    } else if (Is(which, "unlock-none")) {
        Kernel_cUnlock();
    } else if (Is(which, "no-record")) {
        // The new thread has no record, so a trap in Foreign makes ReportTrap end the whole
        // process and this wait never returns.
        WaitForSingleObject(CreateThread(nullptr, 0, Foreign, nullptr, 0, nullptr), INFINITE);
    } else if (Is(which, "long-name")) {
        static char16_t name[256];
        for (char16_t& c : name) c = u'M';
        Kernel_ThisMod(name, 256);
    } else if (Is(which, "short-result")) {
        Kernel_ThisLoadedMod("NoSuchModule", 13);
        int32_t res;
        char16_t empty[1], names[256];
        // Both name buffers have their full 256 characters; only the last buffer is passed with
        // length 0.
        Kernel_GetLoaderResult(&res, names, 256, names, 256, empty, 0);
    } else if (Is(which, "register-twice")) {
        static vt::abi::Module twice{};
        twice.name[0] = 'T';
        twice.flags = vt::abi::moduleFlag::initDone;
        Kernel_RegisterMod(&twice);
        Kernel_RegisterMod(&twice);
    } else if (Is(which, "register-kept")) {
        // The descriptor is built in memory from Kernel_AllocModMem, then registered, unloaded and
        // registered again at the same address.
        int32_t desc = 0, mod = 0;
        Kernel_AllocModMem(4096, 4096, &desc, &mod);
        auto* kept = new (reinterpret_cast<void*>(desc)) vt::abi::Module{};
        kept->name[0] = 'K';
        kept->flags = vt::abi::moduleFlag::initDone;
        Kernel_RegisterMod(kept);
        Kernel_UnloadMod(kept);
        Kernel_RegisterMod(kept);
    } else if (Is(which, "abstract-hook")) {
        Kernel_SetLoaderHook(&abstractHook.fields);
    }
    Print("no trap\n");
}

}  // namespace

VT_MODULE_BODY(LockProbe) {
    char which[32];
    // Without the variable the name is empty and matches no case.
    if (!GetEnvironmentVariableA("VELTRANE_PROBE", which, sizeof(which))) which[0] = 0;
    // Must come before Provoke, or the trap number would go unprinted.
    AddVectoredExceptionHandler(1, ReportTrap);
    Provoke(which);
    Kernel_Quit(0);
}

VT_MODULE_TERMINATOR(LockProbe) {
    Print("lockCount ");
    PrintInt(ThreadRecord().lockCount);
    Print(", modCScount ");
    PrintInt(modCScount);
    Print(", moduleCS levels ");
    // The recursion count is read only while the section has an owner; a free one prints 0.
    PrintInt(moduleCS.OwningThread ? moduleCS.RecursionCount : 0);
    Print(", gate ");
    PrintInt(newGate);
    Print("\n");
}
