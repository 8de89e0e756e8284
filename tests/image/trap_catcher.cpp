#include "trap_catcher.h"

#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"

namespace vt::kernel::test {

namespace {

struct Landing {
    ExceptionRegistration registration;  // first: the handler gets its address as the frame
    uint32_t esp;                        // of CallWithLanding, after it saved its registers
    uint32_t resume;
    Caught caught;
};

extern "C" EXCEPTION_DISPOSITION __cdecl LandingHandler(EXCEPTION_RECORD* rec, void* frame, CONTEXT* ctx, void*) {
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    auto landing = static_cast<Landing*>(frame);
    landing->caught = {true, rec->ExceptionCode, static_cast<const uint8_t*>(rec->ExceptionAddress)};
    ctx->Esp = landing->esp;
    ctx->Eip = landing->resume;
    return ExceptionContinueExecution;
}

}  // namespace

// Calls proc(arg); after an exception inside it, the handler resumes at 1:
// with the stack pointer saved here, and the saved registers are popped.
extern "C" void __cdecl CallWithLanding(Landing* landing, void (*proc)(void*), void* arg);
asm(R"(
    .text
    .globl _CallWithLanding
_CallWithLanding:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %esp, 8(%eax)
    movl $1f, 12(%eax)
    pushl 28(%esp)
    call *28(%esp)
    addl $4, %esp
1:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

Caught CatchTrap(void (*proc)(void*), void* arg) {
    Landing landing{};
    landing.registration.prev = CurrentExceptionChain();
    landing.registration.handler = reinterpret_cast<void*>(&LandingHandler);
    SetExceptionChain(&landing.registration);
    CallWithLanding(&landing, proc, arg);
    SetExceptionChain(landing.registration.prev);
    return landing.caught;
}

int TrapNumber(const Caught& c) {
    if (!c.trapped || c.code != STATUS_ILLEGAL_INSTRUCTION) return -1;
    return TrapInstructionNumber(static_cast<uint32_t>(c.pc[0] | c.pc[1] << 8 | c.pc[2] << 16));
}

}  // namespace vt::kernel::test
