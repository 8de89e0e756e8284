/*
 * Gives the trap tests their surroundings: recorded message boxes, threads with a kernel record,
 * register checks, and a module or main loop that exists for one scope. Boxes go to a messages
 * file that lives from SetUp to TearDown, and are parsed back from its text on request. Questions
 * about locks are answered from a second thread, built on the same helper that runs test code in a
 * kernel thread. The fake module and the fake main loop change kernel globals in their
 * constructors and undo that in their destructors, so they have to be nested.
 */
#include "trap_test_support.h"

#include <sstream>

#include "kernel/locks/tls.h"

namespace vt::kernel::testing {

void Reports::SetUp() { messages_.emplace(); }

void Reports::TearDown() { messages_.reset(); }

// Parses the whole text again at each call, so the result includes boxes shown since the last one.
// A header line opens a box, and the lines after it belong to that box until the next header.
std::vector<Box> Reports::Boxes() const {
    std::istringstream in(messages_->Text());
    std::vector<Box> boxes;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "=== message box") boxes.emplace_back();
        else if (boxes.empty()) ADD_FAILURE() << "record without header: " << line;
        else if (line.rfind("caption: ", 0) == 0) boxes.back().caption = line.substr(9);
        else if (line.rfind("| ", 0) == 0) boxes.back().lines.push_back(line.substr(2));
    }
    return boxes;
}

std::vector<std::string> Reports::FirstLines() const {
    std::vector<std::string> first;
    // A box without text gives an empty string, which keeps one item per box.
    for (const Box& b : Boxes()) first.push_back(b.lines.empty() ? "" : b.lines[0]);
    return first;
}

namespace {

struct ThreadJob {
    const std::function<void()>* body;
    abi::TLS record;
};

DWORD WINAPI KernelThread(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    abi::TLS record{};
    // On 32-bit Windows fs:4 holds the upper end of the thread's stack.
    asm volatile("movl %%fs:4, %0" : "=r"(record.base));
    // The record is a local of this thread. It is entered in the slot before the body runs, and
    // the slot is cleared before the record goes out of scope.
    TlsSetValue(tlsIndex, &record);
    (*job->body)();
    TlsSetValue(tlsIndex, nullptr);
    job->record = record;
    return 0;
}

}  // namespace

abi::TLS RunInKernelThread(const std::function<void()>& body, DWORD stackReserve, DWORD timeoutMs) {
    ThreadJob job{&body, {}};
    // The flag makes stackReserve the reserved size of the stack; without it the number would be
    // the size committed at the start.
    HANDLE h = CreateThread(nullptr, stackReserve, KernelThread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(h, nullptr);
    if (!h) return job.record;
    bool ended = WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the kernel thread did not end";
    // The thread uses job and body, which belong to this call, so it must not run on after the
    // return. The record returned is then still all zero.
    if (!ended) TerminateThread(h, 1);
    CloseHandle(h);
    return job.record;
}

// Uses a new thread because the caller might own cs itself and would then enter it again without
// waiting.
bool FreeInAnotherThread(CRITICAL_SECTION& cs) {
    bool isFree = false;
    RunInKernelThread([&] {
        if (TryEnterCriticalSection(&cs)) {
            isFree = true;
            LeaveCriticalSection(&cs);
        }
    });
    return isFree;
}

abi::TLS TryOnMain(TryHandler h, int32_t a, int32_t b, int32_t c) {
    Kernel_Try(h, a, b, c);
    return *CurrentTLS();
}

namespace {

constexpr uint32_t marks[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

}  // namespace

extern "C" {
// Globals, because the assembler code reaches them by symbol when no register is free to hold an
// address. Calls must therefore not overlap.
uint32_t vtMarkedEspBefore;
uint32_t vtMarkedSeen[5];  // ebx, esi, edi, ebp, esp after the call

// cdecl (procedure, count, args): pushes args[count-1] ... args[0], then calls.
__attribute__((naked)) int32_t vtCallMarked(void*, int32_t, const int32_t*) {
    // After four pushes and the return address the first argument is at 20(%esp). The stack
    // pointer is noted before the arguments are pushed; a stdcall procedure pops them, so it
    // should be the same after the call. It is reloaded from the global, so the saved registers
    // are found even if the procedure left the stack unbalanced.
    asm volatile(
        "pushl %ebp\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "movl 20(%esp), %eax\n\t"
        "movl 24(%esp), %ecx\n\t"
        "movl 28(%esp), %edx\n\t"
        "movl %esp, _vtMarkedEspBefore\n"
        "1:\n\t"
        "testl %ecx, %ecx\n\t"
        "jz 2f\n\t"
        "decl %ecx\n\t"
        "pushl (%edx,%ecx,4)\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "movl $0x11111111, %ebx\n\t"
        "movl $0x22222222, %esi\n\t"
        "movl $0x33333333, %edi\n\t"
        "movl $0x44444444, %ebp\n\t"
        "call *%eax\n\t"
        "movl %ebx, _vtMarkedSeen\n\t"
        "movl %esi, _vtMarkedSeen+4\n\t"
        "movl %edi, _vtMarkedSeen+8\n\t"
        "movl %ebp, _vtMarkedSeen+12\n\t"
        "movl %esp, _vtMarkedSeen+16\n\t"
        "movl _vtMarkedEspBefore, %esp\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "ret");
}
}

RegisterCheck CallWithMarkedRegisters(void* procedure, std::vector<int32_t> args) {
    int32_t result = vtCallMarked(procedure, static_cast<int32_t>(args.size()), args.data());
    bool intact = true;
    for (int i = 0; i < 4; ++i) intact &= vtMarkedSeen[i] == marks[i];
    return {result, intact, vtMarkedSeen[4] == vtMarkedEspBefore};
}

FakeModule::FakeModule(const std::string& name, int32_t importers, const std::vector<uint8_t>& refBlock)
    : block_(refBlock) {
    desc_.importers = importers;
    // copy writes no terminator; the zeroed descriptor supplies it, so the name must be shorter
    // than the field.
    name.copy(desc_.name, name.size());
    SetCode(reinterpret_cast<uint32_t>(code_), sizeof(code_));
    desc_.refBlock.set(block_.data());
    desc_.next.set(Kernel_modList);
    Kernel_modList = &desc_;
}

// Makes the module behind this one the head again, which is right while this one is at the front:
// fake modules have to go in reverse order of their creation.
FakeModule::~FakeModule() { Kernel_modList = desc_.next.get(); }

void FakeModule::SetCode(uint32_t start, int32_t size) {
    desc_.code.value = start;
    desc_.codeSize = size;
}

void FakeModule::SetRefBlock(uint32_t adr) { desc_.refBlock.value = adr; }

namespace {
void __stdcall NoMainLoop() {}
}  // namespace

// What counts is that restart is set; the procedure put there does nothing.
FakeMainLoop::FakeMainLoop() : saved_(restart) { restart = NoMainLoop; }
FakeMainLoop::~FakeMainLoop() { restart = saved_; }

}  // namespace vt::kernel::testing
