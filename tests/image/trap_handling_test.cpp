// Traps: exceptions and trap instructions to numbers, Try, interface
// frames, cleaners, checkers, viewers, stack overflow.
#include <gtest/gtest.h>

#include <vector>

#include "Kernel_decl.h"
#include "kernel/locks/locks.h"
#include "kernel/locks/tls.h"
#include "kernel/traps/trap.h"
#include "kernel/traps/trap_handler.h"
#include "kernel/traps/trap_hooks.h"
#include "trap_test_support.h"

namespace vt::kernel {

using testing::Box;
using testing::Reports;
using testing::RunInKernelThread;
using testing::TryOnMain;

extern "C" {
volatile float vtZeroFloat = 0.0f;
extern char vtCallNilAt[], vtCallNilEnd[];

// TryHandlers in machine code, so that the faulting instruction is known.
#define VT_TRY_HANDLER(name, body) \
    __attribute__((naked)) void __stdcall name(int32_t, int32_t, int32_t) { asm volatile(body "\n\tret $12"); }
// A naked function has no prologue, so the body starts at once with these instructions; the ret
// $12 added by the macro would drop the three parameters, as stdcall demands. With eax at 0 the
// read touches address 8.
VT_TRY_HANDLER(vtReadNil8, "xorl %eax, %eax\n\tmovl 8(%eax), %eax")
VT_TRY_HANDLER(vtWriteNil, "xorl %eax, %eax\n\tmovl %eax, (%eax)")
VT_TRY_HANDLER(vtCallNil, "xorl %eax, %eax\n\t.globl _vtCallNilAt\n_vtCallNilAt:\n\tcall *%eax\n\t.globl _vtCallNilEnd\n_vtCallNilEnd:")
VT_TRY_HANDLER(vtDivideByZero, "xorl %ecx, %ecx\n\tmovl $1, %eax\n\tcltd\n\tidivl %ecx")
VT_TRY_HANDLER(vtZeroByZero, "fldz\n\tfdivs _vtZeroFloat\n\tfstp %st(0)\n\tfwait")
VT_TRY_HANDLER(vtOneByZero, "fld1\n\tfdivs _vtZeroFloat\n\tfstp %st(0)\n\tfwait")
VT_TRY_HANDLER(vtOneByZeroUnmasked,
               "subl $4, %esp\n\tfnstcw (%esp)\n\tandw $0xFFFB, (%esp)\n\tfldcw (%esp)\n\taddl $4, %esp\n\t"
               "fld1\n\tfdivs _vtZeroFloat\n\tfstp %st(0)\n\tfwait")
// A double out of a float's range, stored as a float with the exception
// the store raises unmasked (the start-up control word masks both).
volatile double vtTinyDouble = 1e-300, vtHugeDouble = 1e300;
// The store itself causes the exception: 1e-300 is too small for a float and 1e300 too large. The
// x87 raises it at the next waiting instruction, hence the fwait that keeps it inside the
// handler's code.
volatile float vtFloatOut;
#define VT_STORE_AS_FLOAT_UNMASKED(mask, value)                                                                  \
    "subl $4, %esp\n\tfnstcw (%esp)\n\tandw $" mask ", (%esp)\n\tfldcw (%esp)\n\taddl $4, %esp\n\t" \
    "fldl " value "\n\tfstps _vtFloatOut\n\tfwait"
// 0xFFEF clears bit 4 of the control word, the underflow mask, and 0xFFF7 in the next handler
// clears bit 3, the overflow mask; the other bits stay as they were.
VT_TRY_HANDLER(vtUnderflowUnmasked, VT_STORE_AS_FLOAT_UNMASKED("0xFFEF", "_vtTinyDouble"))
VT_TRY_HANDLER(vtOverflowUnmasked, VT_STORE_AS_FLOAT_UNMASKED("0xFFF7", "_vtHugeDouble"))
VT_TRY_HANDLER(vtIllegal, "ud2")
VT_TRY_HANDLER(vtClobberAndHalt77, "xorl %ebx, %ebx\n\txorl %esi, %esi\n\txorl %edi, %edi\n\txorl %ebp, %ebp\n\t.byte 0x8D, 0xF0, 77")

// A method called through a COM interface (receiver and one parameter) that
// installs its interface frame, spoils the callee-saved registers and halts.
__attribute__((naked)) int32_t __stdcall vtTrappingMethod(int32_t, int32_t) {
    // The four saved registers come first, then the frame: 8, the size of the two parameters in
    // bytes, then the handler and the previous frame, and fs:0 is pointed at the result. There is
    // no return instruction, because the trap at the end must make the interface handler return in
    // the method's place. The bytes 8D F0 are followed by the trap number 20.
    asm volatile(
        "pushl %ebp\n\tpushl %ebx\n\tpushl %edi\n\tpushl %esi\n\t"
        "pushl $8\n\tpushl $_Kernel_InterfaceTrapHandler@16\n\tpushl %fs:0\n\tmovl %esp, %fs:0\n\t"
        "xorl %ebx, %ebx\n\txorl %esi, %esi\n\txorl %edi, %edi\n\txorl %ebp, %ebp\n\t"
        ".byte 0x8D, 0xF0, 20");
}
}

namespace {

template <int N>
void __stdcall Halt(int32_t, int32_t, int32_t) {
    Trap<N>();
}

uint16_t FpuControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

bool TrapCSFree() { return testing::FreeInAnotherThread(trapCS); }

// A trap in another thread is still handled: its Try returns.
void ExpectTrapHandledInAnotherThread() {
    abi::TLS r = RunInKernelThread([] { Kernel_Try(Halt<23>, 0, 0, 0); });
    EXPECT_EQ(r.err, 23);
    EXPECT_EQ(r.trapCount, 1);
}

int32_t __attribute__((noinline)) Deep(int32_t n);
// Calling through a volatile pointer keeps the compiler from seeing the recursion and turning it
// into a loop that uses no stack.
int32_t (*volatile deep)(int32_t) = Deep;
int32_t Deep(int32_t n) {
    // Makes each level use at least 256 bytes of stack, so the end is reached sooner; reading
    // pad[0] after the call keeps the frame alive.
    volatile char pad[256];
    pad[0] = static_cast<char>(n);
    return deep(n + 1) + pad[0];
}
void __stdcall Overflow(int32_t, int32_t, int32_t) { deep(0); }

}  // namespace

class Traps : public Reports {};

namespace {

constexpr int32_t trapsPerThread = 2000;

// Runs in a plain Windows thread, so it must put a thread record of its own into the kernel's TLS
// slot before the first Try.
DWORD WINAPI TrapRepeatedly(void* p) {
    abi::TLS record{};
    asm volatile("movl %%fs:4, %0" : "=r"(record.base));
    TlsSetValue(tlsIndex, &record);
    for (int32_t i = 0; i < trapsPerThread; ++i) Kernel_Try(Halt<trap::silent>, 0, 0, 0);
    // The record lies on this stack, so the slot must not point to it once the procedure returns.
    TlsSetValue(tlsIndex, nullptr);
    *static_cast<int32_t*>(p) = record.trapCount;
    return 0;
}

}  // namespace

// One handling leaves trapCS while another thread waits to enter it.
TEST(TrapsAtOnce, TrapsInSeveralThreadsEachEndTheirHandling) {
    constexpr int threads = 4;
    int32_t counts[threads] = {};
    HANDLE handles[threads];
    for (int i = 0; i < threads; ++i) handles[i] = CreateThread(nullptr, 0, TrapRepeatedly, &counts[i], 0, nullptr);
    bool ended = WaitForMultipleObjects(threads, handles, TRUE, 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "a thread still waits to handle its trap";
    for (HANDLE h : handles) {
        if (!ended) TerminateThread(h, 1);
        CloseHandle(h);
    }
    // After a timeout the rest says nothing: a thread writes its count only at its end, and one
    // that was terminated may have held trapCS.
    if (!ended) return;
    for (int32_t c : counts) EXPECT_EQ(c, trapsPerThread);
    EXPECT_TRUE(TrapCSFree());
}

TEST_F(Traps, TryReturnsAfterAHalt) {
    int32_t before = CurrentTLS()->trapCount;
    abi::TLS r = TryOnMain(Halt<77>);
    EXPECT_EQ(r.err, 77);
    EXPECT_EQ(r.trapCount, before + 1);
    // The instruction bytes 8D F0 4D read as a little-endian number give 0x4DF08D, and 0x4D is 77,
    // the halt number. The mask drops the fourth byte, which is not part of the instruction.
    EXPECT_EQ(r.val & 0xFFFFFF, 0x4DF08D) << "the first code word: the trap instruction";
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #077"});
}

TEST_F(Traps, TryKeepsTheCallersRegisters) {
    // The handler zeroes ebx, esi, edi and ebp before it halts, so the marks can only be intact if
    // Try brings back the caller's values, not those at the trap.
    auto check = testing::CallWithMarkedRegisters(reinterpret_cast<void*>(Kernel_Try),
                                                  {reinterpret_cast<int32_t>(vtClobberAndHalt77), 0, 0, 0});
    EXPECT_TRUE(check.registersIntact);
    EXPECT_TRUE(check.stackBalanced);
    EXPECT_EQ(CurrentTLS()->err, 77);
}

TEST_F(Traps, ExceptionsAndTrapInstructionsBecomeNumberedTraps) {
    // For the memory traps val is the address touched, 8 or 0, and it is compared only there. The
    // report of ud2 shows its bytes 0F 0B as a little-endian word, 0B0F.
    struct Case {
        const char* what;
        TryHandler proc;
        int32_t err;
        bool checkVal;
        int32_t val;
        const char* report;
    } cases[] = {
        {"read through NIL at offset 8", vtReadNil8, 203, true, 8, "illegal memory read [ad = 00000008]"},
        {"write through NIL", vtWriteNil, 204, true, 0, "illegal memory write [ad = 00000000]"},
        {"call through a NIL procedure variable", vtCallNil, 205, true, 0, "illegal execution [ad = 00000000]"},
        {"integer division by zero", vtDivideByZero, 139, false, 0, "division by zero"},
        {"0.0 / 0.0", vtZeroByZero, 143, false, 0, "undefined real result"},
        {"1.0 / 0.0 with zero-divide unmasked", vtOneByZeroUnmasked, 140, false, 0, "infinite real result"},
        {"1e-300 stored as a float with underflow unmasked", vtUnderflowUnmasked, 141, false, 0, "real underflow"},
        {"1e300 stored as a float with overflow unmasked", vtOverflowUnmasked, 142, false, 0, "real overflow"},
        {"an illegal instruction of another form", vtIllegal, 202, false, 0, "illegal instruction:  0B0F"},
        {"halt 7", Halt<7>, 7, false, 0, "trap #007"},
        {"halt 20", Halt<20>, 20, false, 0, "trap #020"},
        {"halt 255", Halt<255>, 255, false, 0, "trap #255"},
        {"run-time check 135", Halt<135>, 135, false, 0, "index out of range"},
    };
    std::vector<std::string> expectedReports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t before = CurrentTLS()->trapCount;
        abi::TLS r = TryOnMain(c.proc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.trapCount, before + 1);
        if (c.checkVal) {
            EXPECT_EQ(r.val, c.val);
        }
        // 0x037E has bit 0 clear and bits 1 to 5 set, so only the invalid operation exception is
        // unmasked, and 0.0 / 0.0 traps with the word unchanged. The handler that clears the
        // zero-divide mask, bit 2, runs with 0x037A, and the next case relies on that being
        // undone.
        EXPECT_EQ(FpuControlWord(), 0x037E) << "the handler resets the floating-point unit";
        expectedReports.push_back(c.report);
    }
    EXPECT_EQ(FirstLines(), expectedReports);

    TryOnMain(vtCallNil);
    uint32_t pc = static_cast<uint32_t>(CurrentTLS()->pc);
    EXPECT_GE(pc, reinterpret_cast<uint32_t>(vtCallNilAt)) << "pc lies in the calling instruction";
    // vtCallNilEnd is the return address that the call pushed; the pc must lie below it, and not
    // at 0, where the processor had jumped.
    EXPECT_LT(pc, reinterpret_cast<uint32_t>(vtCallNilEnd));

    TryOnMain(vtZeroByZero);
    EXPECT_EQ(static_cast<uint32_t>(CurrentTLS()->val) >> 16, 0x037Eu & 0xFFF) << "control word in the high half";
}

TEST_F(Traps, ANonZeroValueDividedByZeroDoesNotTrap) {
    int32_t before = CurrentTLS()->trapCount;
    // Zero-divide is masked in the usual control word, so the x87 delivers infinity for 1.0 / 0.0
    // and the fwait finds nothing to raise.
    TryOnMain(vtOneByZero);
    EXPECT_EQ(CurrentTLS()->trapCount, before);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Traps, AnInterfaceMethodThatTrapsReturnsTheErrorResultToItsCaller) {
    ExceptionRegistration* chain = CurrentExceptionChain();
    auto check = testing::CallWithMarkedRegisters(reinterpret_cast<void*>(vtTrappingMethod), {0, 7});
    EXPECT_EQ(check.result, interfaceTrapResult);
    EXPECT_TRUE(check.registersIntact);
    EXPECT_TRUE(check.stackBalanced) << "the method's parameters are removed";
    EXPECT_EQ(CurrentExceptionChain(), chain) << "the interface frame is unlinked";
    EXPECT_EQ(CurrentTLS()->err, 20);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #020"});
    EXPECT_TRUE(TrapCSFree());
}

namespace {

// Trap cleaners made as compiled code would: a record whose tag is a
// descriptor extending TrapCleaner with its own Cleanup.
struct CleanerDescriptor {
    // The order of the fields matters: a tag holds the address of type, so the method words must
    // lie directly below it.
    int32_t end = abi::methodTableEnd;
    uint32_t cleanup;
    uint32_t finalizer = 0;
    abi::RecordType type{};
};

struct Cleaner {
    uint32_t tag;
    uint32_t next = 0;
    int id;
    // The kernel knows a record by the address after its tag, which is why RecordCleanup subtracts
    // 4 to get back to the whole Cleaner.
    uint32_t object() { return reinterpret_cast<uint32_t>(&next); }
};

std::vector<int> cleaned;
int checkerCalls;

void __stdcall RecordCleanup(uint32_t self) { cleaned.push_back(reinterpret_cast<Cleaner*>(self - 4)->id); }
void __stdcall TrappingCleanup(uint32_t self) {
    RecordCleanup(self);
    Trap<30>();
}
void __stdcall CountChecker() { ++checkerCalls; }

CleanerDescriptor recording{abi::methodTableEnd, reinterpret_cast<uint32_t>(RecordCleanup)};
CleanerDescriptor trapping{abi::methodTableEnd, reinterpret_cast<uint32_t>(TrappingCleanup)};

// The cleaner stack keeps the address of the object, so a pushed cleaner must stay where it is
// until it is popped or run.
Cleaner MakeCleaner(CleanerDescriptor& d, int id) { return Cleaner{reinterpret_cast<uint32_t>(&d.type), 0, id}; }

void __stdcall PushCleaner(int32_t c, int32_t, int32_t) { Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(c)); }

class TrapCleaners : public Reports {
protected:
    void SetUp() override {
        Reports::SetUp();
        cleaned.clear();
        checkerCalls = 0;
    }
    void TearDown() override {
        Kernel_InstallTrapChecker(nullptr);
        // The cleaners are locals of the test body, gone by now; one left on the stack would be a
        // dangling address for the next trap.
        CurrentTLS()->trapCleaners = 0;
        Reports::TearDown();
    }
};

}  // namespace

TEST_F(TrapCleaners, TheBaseTypeHasARealDescriptor) {
    EXPECT_EQ(abi::methodSlot(&Kernel_TrapCleaner_rec_desc, decl::Kernel::TrapCleaner_rec_Cleanup_slot),
              reinterpret_cast<uint32_t>(Kernel_TrapCleaner_Cleanup));
    EXPECT_EQ(Kernel_TrapCleaner_rec_desc.size, 4);
}

TEST_F(TrapCleaners, ATrap128RunsTheCleanersTopFirstAndShowsNothing) {
    Cleaner a = MakeCleaner(recording, 1), b = MakeCleaner(recording, 2);
    // Its descriptor is the base one, whose Cleanup adds nothing to cleaned; hence the order b,
    // plain, a shows as 2, 1.
    Cleaner plain{reinterpret_cast<uint32_t>(&Kernel_TrapCleaner_rec_desc), 0, 0};
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(a.object()));
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(plain.object()));
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(b.object()));
    Kernel_InstallTrapChecker(CountChecker);
    abi::TLS r = TryOnMain(Halt<128>);
    EXPECT_EQ(r.err, 128);
    EXPECT_EQ(cleaned, (std::vector<int>{2, 1}));
    EXPECT_EQ(r.trapCleaners, 0u);
    EXPECT_EQ(checkerCalls, 0) << "no checker for trap 128";
    EXPECT_TRUE(Boxes().empty());

    TryOnMain(Halt<20>);
    EXPECT_EQ(checkerCalls, 1);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(TrapCleaners, ACleanerThatTrapsIsHandledAndTheRestStillRun) {
    Cleaner below = MakeCleaner(recording, 1), top = MakeCleaner(trapping, 2);
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(below.object()));
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(top.object()));
    // Halt 20 starts the cleaning, top notes 2 and halts with 30, and below still notes 1. Both
    // reports are made after err was overwritten, so both say 30 and 20 is not shown.
    abi::TLS r = TryOnMain(Halt<20>);
    EXPECT_EQ(cleaned, (std::vector<int>{2, 1}));
    EXPECT_EQ(r.err, 30) << "the record holds the later trap";
    EXPECT_EQ(FirstLines(), (std::vector<std::string>{"trap #030", "trap #030"}));
    EXPECT_TRUE(TrapCSFree());
}

TEST_F(TrapCleaners, PushingTwiceIsTrap20AndPopStopsAtItsObject) {
    Cleaner a = MakeCleaner(recording, 1), b = MakeCleaner(recording, 2), c = MakeCleaner(recording, 3);
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(a.object()));
    abi::TLS r = TryOnMain(PushCleaner, static_cast<int32_t>(a.object()));
    EXPECT_EQ(r.err, 20);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_GE(boxes[0].lines.size(), 2u);
    EXPECT_EQ(boxes[0].lines[1].rfind("- Kernel.PushTrapCleaner  (pc=", 0), 0u) << boxes[0].lines[1];
    EXPECT_EQ(cleaned, std::vector<int>{1}) << "the trap ran the cleaner on the stack";
    cleaned.clear();

    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(a.object()));
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(b.object()));
    Kernel_PushTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(c.object()));
    // Takes off c and b together, since b lies below c; only a remains.
    Kernel_PopTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(b.object()));
    EXPECT_EQ(CurrentTLS()->trapCleaners, a.object());
    Kernel_PopTrapCleaner(reinterpret_cast<decl::Kernel::TrapCleaner>(c.object()));
    EXPECT_EQ(CurrentTLS()->trapCleaners, 0u) << "an object not on the stack empties it";
    EXPECT_TRUE(cleaned.empty());
}

namespace {

int viewerCalls;
void __stdcall CountingViewer() { ++viewerCalls; }
void __stdcall TrappingViewer() { Trap<22>(); }
void __stdcall OverflowingViewer() { deep(0); }

class TrapViewers : public Reports {
protected:
    void SetUp() override {
        Reports::SetUp();
        viewerCalls = 0;
    }
    void TearDown() override {
        Kernel_InstallTrapViewer(nullptr);
        Kernel_SetTrapGuard(false);
        Reports::TearDown();
    }
    testing::FakeMainLoop mainLoop_;
};

}  // namespace

TEST_F(TrapViewers, TheInstalledViewerIsUsedUnlessGuarded) {
    Kernel_InstallTrapViewer(CountingViewer);
    TryOnMain(Halt<21>);
    EXPECT_EQ(viewerCalls, 1);
    EXPECT_TRUE(Boxes().empty());

    Kernel_SetTrapGuard(true);
    TryOnMain(Halt<21>);
    EXPECT_EQ(viewerCalls, 1);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"trap #021"});
}

TEST_F(TrapViewers, AViewerThatTrapsEveryTimeGivesThreeDefaultReports) {
    Kernel_InstallTrapViewer(TrappingViewer);
    abi::TLS r = TryOnMain(Halt<21>);
    // The first report names the halt itself, the other two the traps raised by the viewer; after
    // them the handling ends instead of calling the viewer for ever.
    EXPECT_EQ(FirstLines(), (std::vector<std::string>{"trap #021", "trap #022", "trap #022"}));
    EXPECT_EQ(r.err, 22);
    EXPECT_FALSE(r.viewing);
    EXPECT_FALSE(r.nestedTrap);
    // Removed first, or the trap in the other thread would meet the trapping viewer too and its
    // count would not be 1.
    Kernel_InstallTrapViewer(nullptr);
    EXPECT_TRUE(TrapCSFree());
    ExpectTrapHandledInAnotherThread();
}

TEST_F(TrapViewers, AStackOverflowInTheViewerLeavesTrapHandlingFree) {
    Kernel_InstallTrapViewer(OverflowingViewer);
    // A thread of its own, so that the overflow uses up that thread's stack and not the one the
    // tests run on.
    abi::TLS r = RunInKernelThread([] { Kernel_Try(Halt<21>, 0, 0, 0); });
    EXPECT_EQ(r.err, 137);
    EXPECT_FALSE(r.viewing);
    EXPECT_FALSE(r.nestedTrap);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"stack overflow"});
    Kernel_InstallTrapViewer(nullptr);
    EXPECT_TRUE(TrapCSFree());
    ExpectTrapHandledInAnotherThread();
}

TEST_F(Traps, ATrapInsideTheDefaultViewerIsContinuedWithoutAReport) {
    // The halt lies in a loaded module whose reference block cannot be
    // read: the report of the halt traps while it names the procedure.
    testing::FakeModule broken("Broken", 0, {0});
    // The range starts at the handler and its 64 bytes take in the halt, so the pc of the trap is
    // looked up in this module.
    broken.SetCode(reinterpret_cast<uint32_t>(vtClobberAndHalt77), 64);
    // Address 0x10 lies in the low pages that Windows keeps unmapped, so reading the block raises
    // trap 203 with 0x10 as val.
    broken.SetRefBlock(0x10);
    abi::TLS r = TryOnMain(vtClobberAndHalt77);
    EXPECT_EQ(r.err, 203);
    EXPECT_EQ(r.val, 0x10);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(TrapCSFree());
    ExpectTrapHandledInAnotherThread();
}

namespace {
void __stdcall FatalErrorWithLongText(int32_t, int32_t, int32_t) {
    static char16_t text[300];
    for (char16_t& ch : text) ch = u'x';
    Kernel_FatalError(7, text, 300);
}
}  // namespace

TEST_F(Traps, FatalErrorWithMoreThan255CharactersIsTrap136) {
    abi::TLS r = TryOnMain(FatalErrorWithLongText);
    EXPECT_EQ(r.err, 136);
    EXPECT_EQ(FirstLines(), std::vector<std::string>{"string too long"});
}

TEST_F(Traps, AStackOverflowIsReportedOnceAndCaughtAgainLater) {
    abi::TLS r = RunInKernelThread([] {
        Kernel_Try(Overflow, 0, 0, 0);
        // Windows raises a stack overflow only while the guard page is in place, so the second one
        // can be caught only if the first handling restored it.
        Kernel_Try(Overflow, 0, 0, 0);
    });
    EXPECT_EQ(r.err, 137);
    EXPECT_EQ(r.trapCount, 2);
    EXPECT_EQ(FirstLines(), (std::vector<std::string>{"stack overflow", "stack overflow"}));
    EXPECT_TRUE(TrapCSFree());
}

}  // namespace vt::kernel
