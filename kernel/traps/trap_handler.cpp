// The trap handler: exception to trap number, the report, and where the
// thread goes on. Handlings are serialised by trapCS.
//
// Entries of trapCS. Every activation of the handler enters trapCS once and
// keeps a record of that entry. A trap inside the installed viewer, inside
// the default viewer or inside the handler itself starts a new handling
// that continues the thread at a frame above the interrupted one, which is
// thereby abandoned. So when a handling continues the thread, it leaves the
// entries of every handling whose activation lies on the stack it cuts
// away, its own included: a stack overflow in the installed viewer, or a
// trap in the default viewer, leaves trapCS free for the next trap in any
// thread. A handling that continues inside an outer one (a cleaner or
// checker trapping under its Try) leaves only its own entry.
//
// A trap inside the default viewer is recorded and continued like any other
// but gets no report of its own, and no default report is attempted while
// one is being made: a report that traps is dropped, not retried.
#include "kernel/traps/trap_handler.h"

#include "kernel/locks/c_locks.h"
#include "kernel/locks/lock_order.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/messages/message_box.h"
#include "kernel/tasks/task_table.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_hooks.h"
#include "kernel/traps/word_readable.h"
#include "kernel/traps/trap_viewer.h"
#include "kernel/traps/word_readable.h"

namespace vt::kernel {

bool interrupted;
bool guarded;
volatile LONG interruptsTaken;

namespace {

// The low byte of the platform's exception codes.
namespace code {
constexpr uint32_t guardPage = 0x01;
constexpr uint32_t singleStep = 0x04;
constexpr uint32_t accessViolation = 0x05;
constexpr uint32_t illegalInstruction = 0x1D;
constexpr uint32_t invalidLockSequence = 0x1E;
constexpr uint32_t floatDivideByZero = 0x8E;
constexpr uint32_t floatInvalidOperation = 0x90;
constexpr uint32_t floatOverflow = 0x91;
constexpr uint32_t floatStackCheck = 0x92;
constexpr uint32_t floatUnderflow = 0x93;
constexpr uint32_t integerDivideByZero = 0x94;
constexpr uint32_t integerOverflow = 0x95;
constexpr uint32_t stackOverflow = 0xFD;
}  // namespace code

struct Handling {
    uint32_t sp;  // where the activation lies on the stack
    bool holdsEntry;
    bool inDefaultViewer;
};

constexpr int maxHandlings = 32;
Handling handlings[maxHandlings];  // of the thread that holds trapCS, innermost last
int handlingCount;

void BeginHandling(uint32_t sp) {
    if (handlingCount == maxHandlings) {
        ShowMessageBox(nullptr, "trap handling nested too deeply", "Veltrane", MB_OK | MB_ICONERROR);
        EndProcess(1);
    }
    handlings[handlingCount++] = Handling{sp, true, false};
}

void LeaveEntry(Handling& h) {
    if (!h.holdsEntry) return;
    h.holdsEntry = false;
    Leave(trapCS);
}

// Forgets and then leaves the handlings whose activations lie at or below
// sp. The entries go last: the next thread to enter trapCS writes to the list.
void EndHandlingsAt(uint32_t sp) {
    int kept = 0, entries = 0;
    for (int i = 0; i < handlingCount; ++i) {
        if (handlings[i].sp <= sp) entries += handlings[i].holdsEntry;
        else handlings[kept++] = handlings[i];
    }
    handlingCount = kept;
    while (entries-- > 0) Leave(trapCS);
}

// Lent for the length of a handling to a thread the kernel did not start
// (OLE and RPC call interface methods on threads of their own) that traps
// under a Try or interface frame. Only the holder of trapCS uses it. The
// thread stays what it was: no task node, neither frozen nor scanned.
ThreadRecordBlock standIn;

abi::TLS* LendStandIn() {
    standIn = ThreadRecordBlock{};
    asm volatile("movl %%fs:4, %0" : "=r"(standIn.record.base));
    SetThreadRecord(&standIn.record);
    return &standIn.record;
}

// Whether no handling would be left after those at or below sp end.
bool LastHandlingsAt(uint32_t sp) {
    for (int i = 0; i < handlingCount; ++i)
        if (handlings[i].sp > sp) return false;
    return true;
}

void ShowDefaultReport() {
    for (int i = 0; i < handlingCount; ++i)
        if (handlings[i].inDefaultViewer) return;
    Handling& h = handlings[handlingCount - 1];
    h.inDefaultViewer = true;
    DefaultTrapViewer();
    h.inDefaultViewer = false;
}

void RearmGuardPage() {
    uint8_t* limit;
    asm volatile("movl %%fs:8, %0" : "=r"(limit));
    DWORD old;
    if (!VirtualProtect(limit, 1024, PAGE_READWRITE | PAGE_GUARD, &old)) VirtualProtect(limit, 1024, PAGE_NOACCESS, &old);
}

int32_t FloatTrap(uint32_t c) {
    switch (c) {
        case code::floatDivideByZero: return trap::infiniteReal;
        case code::floatUnderflow: return trap::realUnderflow;
        case code::floatOverflow: return trap::realOverflow;
        default: return trap::undefinedReal;
    }
}

void Record(abi::TLS* t, const EXCEPTION_RECORD* rec, const CONTEXT* ctx, uint32_t c) {
    t->err = -static_cast<int32_t>(c);
    t->pc = static_cast<int32_t>(ctx->Eip);
    t->sp = static_cast<int32_t>(ctx->Esp);
    t->fp = static_cast<int32_t>(ctx->Ebp);
    t->stack = t->base;
    switch (c) {
        case code::singleStep: t->err = trap::interrupt; break;
        case code::accessViolation: {
            uint32_t adr = static_cast<uint32_t>(rec->ExceptionInformation[1]);
            t->val = static_cast<int32_t>(adr);
            if (adr == ctx->Eip) {
                t->err = trap::illegalExecution;
                if (WordReadable(ctx->Esp)) t->pc = *reinterpret_cast<const int32_t*>(ctx->Esp) - 1;
                t->sp += 4;
            } else {
                t->err = rec->ExceptionInformation[0] == 0 ? trap::illegalRead : trap::illegalWrite;
            }
            break;
        }
        case code::illegalInstruction:
        case code::invalidLockSequence: {
            t->err = trap::illegalInstruction;
            t->val = 0;
            if (!WordReadable(ctx->Eip)) break;
            uint32_t w = *reinterpret_cast<const uint32_t*>(ctx->Eip);
            t->val = static_cast<int32_t>(w);
            if (int n = TrapInstructionNumber(w); n >= 0) t->err = n;
            break;
        }
        case code::floatInvalidOperation:
        case code::floatStackCheck:
            t->val = static_cast<int32_t>((ctx->FloatSave.ControlWord & 0xFFF) * 0x10000 + (ctx->FloatSave.StatusWord & 0xFFFF));
            [[fallthrough]];
        case code::floatDivideByZero:
        case code::floatOverflow:
        case code::floatUnderflow:
            // The processor reports the instruction after the one that failed.
            t->err = FloatTrap(c);
            --t->pc;
            break;
        case code::integerDivideByZero: t->err = trap::divisionByZero; break;
        case code::integerOverflow: t->err = trap::integerOverflow; break;
        case code::guardPage:
        case code::stackOverflow: t->err = trap::stackOverflow; break;
    }
}

}  // namespace

// The continuations, entered by a jump from the handler on the stack that is
// about to be cut back. They finish the handling there, on the cut-back stack.
extern "C" __attribute__((used)) void __cdecl FinishTrapHandling(uint32_t sp, int32_t inTry) {
    abi::TLS* t = CurrentTLS();
    if (t->err == trap::stackOverflow) {
        TrapCleanup();
        ShowDefaultReport();
        RearmGuardPage();
    }
    int32_t err = t->err, pc = t->pc, trapSp = t->sp;
    // The slot goes back while trapCS still keeps the stand-in from others.
    if (t == &standIn.record && LastHandlingsAt(sp)) SetThreadRecord(nullptr);
    EndHandlingsAt(sp);
    // The mark takes the task's node lock, which comes before trapCS.
    if (inTry) TaskExcept(err, pc, trapSp);
}

extern "C" __attribute__((used, noreturn)) void __cdecl RestartMainLoop(uint32_t sp) {
    FinishTrapHandling(sp, 0);
    if (restart) restart();
    Kernel_Quit(1);
    __builtin_unreachable();
}

// Before Start: the report, if any, has been shown; a stack overflow gets
// none, but its guard page back, so that Quit and the terminators it runs
// have the stack and a later overflow is caught again.
extern "C" __attribute__((used, noreturn)) void __cdecl QuitAfterTrap(uint32_t sp) {
    if (CurrentTLS()->err == trap::stackOverflow) RearmGuardPage();
    EndHandlingsAt(sp);
    Kernel_Quit(1);
    __builtin_unreachable();
}

namespace {

// eax: the Try frame's registration record, 20 bytes below Try's ebp.
__attribute__((naked)) void ResumeTry() {
    asm volatile(
        "movl %eax, %esp\n\t"
        "leal 20(%eax), %ebp\n\t"
        "pushl $1\n\t"
        "pushl %eax\n\t"
        "call _FinishTrapHandling\n\t"
        "leal -12(%ebp), %esp\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "ret $16");
}

// eax: the interface frame. The method returns 0x8000FFFF to its caller,
// with the caller's registers as the frame saved them.
__attribute__((naked)) void ResumeInterface() {
    asm volatile(
        "movl 8(%eax), %ebx\n\t"
        "leal 12(%eax), %esp\n\t"
        "movl %esp, %ecx\n\t"
        "pushl $0\n\t"
        "pushl %ecx\n\t"
        "call _FinishTrapHandling\n\t"
        "addl $8, %esp\n\t"
        "movl %ebx, %edx\n\t"
        "popl %esi\n\t"
        "popl %edi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "popl %ecx\n\t"
        "addl %edx, %esp\n\t"
        "movl $0x8000FFFF, %eax\n\t"
        "jmp *%ecx");
}

// eax: the main thread's stack base as Start recorded it.
__attribute__((naked)) void ResumeMain() {
    asm volatile(
        "movl %eax, %esp\n\t"
        "movl %eax, %ebp\n\t"
        "pushl %eax\n\t"
        "call _RestartMainLoop");
}

// eax: where the stack is cut back to, below the main exception record.
__attribute__((naked)) void ResumeQuit() {
    asm volatile(
        "movl %eax, %esp\n\t"
        "movl %eax, %ebp\n\t"
        "pushl %eax\n\t"
        "call _QuitAfterTrap");
}

// Before Start the record's base is the stack pointer at entry to the
// Kernel body, above Init's frame and the main exception record in it, which
// Quit still unlinks: the stack is cut back only to just below that record.
uint32_t BelowMainRecord() { return (reinterpret_cast<uint32_t>(excpPtr) & ~15u) - 16; }

[[noreturn]] void JumpTo(void (*resume)(), uint32_t arg, uint32_t sp) {
    handlings[handlingCount - 1].sp = sp;
    asm volatile("jmp *%1" ::"a"(arg), "r"(resume));
    __builtin_unreachable();
}

}  // namespace

void Unwind(void* f) {
    asm volatile(
        "pushl $0\n\t"
        "pushl $0\n\t"
        "pushl $1f\n\t"
        "pushl %0\n\t"
        "call _RtlUnwind@16\n"
        "1:"
        :
        : "r"(f)
        : "eax", "ecx", "edx", "memory", "cc");
}

extern "C" EXCEPTION_DISPOSITION __cdecl TrapHandler(EXCEPTION_RECORD* rec, void* frame, CONTEXT* ctx, void* dispatch) {
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    uint32_t c = rec->ExceptionCode & 0xFF;
    if (c == code::singleStep) {
        if (!interrupted) {
            ctx->Dr7 = 0;
            return ExceptionContinueExecution;
        }
        InterlockedIncrement(&interruptsTaken);
    }
    abi::TLS* t = CurrentTLS();
    if (!t && !HaveThreadSlot()) return ExceptionContinueSearch;  // no slot to lend a record through
    Unwind(frame);
    // Given back before trapCS is entered: a thread that waits for trapCS
    // while holding the task-list or trap-info lock would break the order.
    // A thread the kernel did not start holds none.
    if (t) ReleaseCLocksAfterTrap(*t);
    Enter(trapCS);
    BeginHandling(reinterpret_cast<uint32_t>(__builtin_frame_address(0)));
    if (!t) t = LendStandIn();
    bool overflow = c == code::guardPage || c == code::stackOverflow;
    if (t->viewing && !overflow) {
        ShowDefaultReport();
        if (!t->nestedTrap) {
            t->viewing = false;
            t->nestedTrap = true;
        }
    }
    // The handling that ran the viewer is abandoned: its entry goes now.
    if (t->nestedTrap && handlingCount >= 2) LeaveEntry(handlings[handlingCount - 2]);
    Record(t, rec, ctx, c);
    ++t->trapCount;
    InitFpu();
    if (t->err != trap::stackOverflow) {
        TrapCleanup();
        if (t->err != trap::silent) {
            Handler viewer = trapViewer;
            if (viewer && restart && !t->viewing && !guarded) {
                t->viewing = true;
                viewer();
            } else {
                ShowDefaultReport();
            }
        }
    }
    t->viewing = false;
    t->nestedTrap = false;

    auto* reg = static_cast<ExceptionRegistration*>(frame);
    uint32_t at = reinterpret_cast<uint32_t>(reg);
    if (!dispatch) {
        SetExceptionChain(reg->prev);
        JumpTo(ResumeInterface, at, at + offsetof(InterfaceFrame, esi));
    }
    if (frame != excpPtr) {
        SetExceptionChain(reg->prev);
        JumpTo(ResumeTry, at, at);
    }
    if (restart) JumpTo(ResumeMain, static_cast<uint32_t>(t->base), static_cast<uint32_t>(t->base));
    JumpTo(ResumeQuit, BelowMainRecord(), BelowMainRecord());
}

// The frame: link, handler, then (from Try's ebp down) the saved ebx, esi, edi.
extern "C" __attribute__((naked)) void __stdcall Kernel_Try(TryHandler, int32_t, int32_t, int32_t) {
    asm volatile(
        "pushl %ebp\n\t"
        "movl %esp, %ebp\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "pushl $_TrapHandler\n\t"
        "pushl %fs:0\n\t"
        "movl %esp, %fs:0\n\t"
        "pushl 20(%ebp)\n\t"
        "pushl 16(%ebp)\n\t"
        "pushl 12(%ebp)\n\t"
        "call *8(%ebp)\n\t"
        "leal -20(%ebp), %esp\n\t"
        "popl %fs:0\n\t"
        "addl $4, %esp\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "ret $16");
}

extern "C" void __stdcall Kernel_SetTrapGuard(bool on) { guarded = on; }

extern "C" int32_t __stdcall Kernel_InterfaceTrapHandler(int32_t excpRec, int32_t estFrame, int32_t context, int32_t) {
    TrapHandler(reinterpret_cast<EXCEPTION_RECORD*>(excpRec), reinterpret_cast<void*>(estFrame),
                reinterpret_cast<CONTEXT*>(context), nullptr);
    return ExceptionContinueSearch;
}

}  // namespace vt::kernel
