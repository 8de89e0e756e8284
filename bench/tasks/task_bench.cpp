// The cost of tasks, measured side by side with bare threads in one run:
//   - a task's life, cCreateTask of a body that returns, cWaitTaskComplete
//     and cCloseTask, against CreateThread, WaitForSingleObject and
//     CloseHandle of a thread procedure that returns;
//   - a cSuspendTask/cResumeTask pair against a SuspendThread/ResumeThread
//     pair, on a thread sleeping and on a thread spinning in module code.
// Each figure is the best of five rounds, in nanoseconds per iteration; the
// rounds of a figure and of its peer are interleaved.
#include "bench/print.h"
#include "boot/linked_module.h"
#include "kernel/tasks/task_api.h"

using namespace vt::bench;
using namespace vt::kernel;

namespace {

void Report(const char* what, Best best) {
    Print(what);
    Print(": ");
    PrintHundredths(best.system);
    Print(" ns, peer ");
    PrintHundredths(best.peer);
    Print(" ns, ratio ");
    PrintHundredths(best.system * 100 / best.peer);
    Print("\r\n");
}

const char16_t taskName[] = u"bench";

int32_t Create(TaskBody body) {
    int32_t id;
    Kernel_cCreateTask(body, nullptr, 0, taskName, sizeof taskName / sizeof taskName[0], false, &id);
    return id;
}

void __stdcall Returns(int32_t, void*) {}
DWORD WINAPI ReturnsBare(void*) { return 0; }

volatile bool stop;
volatile uint32_t spins;

void __stdcall SleepsInTask(int32_t, void*) { Kernel_cSleep(60000); }
DWORD WINAPI SleepsBare(void*) {
    Sleep(60000);
    return 0;
}

void __stdcall SpinsInTask(int32_t, void*) {
    while (!stop) spins = spins + 1;
}
DWORD WINAPI SpinsBare(void*) {
    while (!stop) spins = spins + 1;
    return 0;
}

void Life() {
    const char* what = "task life: cCreateTask, cWaitTaskComplete, cCloseTask";
    Report(what, InterleavedPerIteration(what, 1000, [] {
        int32_t id = Create(Returns);
        Kernel_cWaitTaskComplete(id, vt::decl::Kernel::waitInfinite);
        bool ok;
        Kernel_cCloseTask(id, &ok);
    }, [] {
        HANDLE thread = CreateThread(nullptr, 0, ReturnsBare, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }));
}

// Hundredths of a nanosecond per suspend and resume pair of one round.
template <class Pair>
uint64_t PairRound(Pair pair) {
    const int iterations = 20000;
    Sleep(50);
    uint64_t start = Now();
    for (int i = 0; i < iterations; ++i) pair();
    return PerIteration(Now() - start, iterations);
}

uint64_t TaskRound(TaskBody body) {
    stop = false;
    int32_t id = Create(body);
    uint64_t cost = PairRound([id] {
        Kernel_cSuspendTask(id, false);
        Kernel_cResumeTask(id);
    });
    stop = true;
    Kernel_cAbortTask(id);
    return cost;
}

uint64_t BareRound(LPTHREAD_START_ROUTINE procedure) {
    stop = false;
    HANDLE thread = CreateThread(nullptr, 0, procedure, nullptr, 0, nullptr);
    uint64_t cost = PairRound([thread] {
        SuspendThread(thread);
        ResumeThread(thread);
    });
    stop = true;
    TerminateThread(thread, 0);
    CloseHandle(thread);
    return cost;
}

// The pairs on a task running body against those on a bare thread running
// procedure, each round with a thread of its own, the two taking turns at
// going first.
void Pairs(const char* what, TaskBody body, LPTHREAD_START_ROUTINE procedure) {
    Report(what, Interleaved(what, "ns", [body] { return TaskRound(body); }, [procedure] { return BareRound(procedure); }));
}

}  // namespace

VT_MODULE_BODY(TaskBench) {
    Life();
    Pairs("cSuspendTask/cResumeTask, task sleeping in cSleep", SleepsInTask, SleepsBare);
    Pairs("cSuspendTask/cResumeTask, task spinning in its module's code", SpinsInTask, SpinsBare);
    Kernel_Quit(0);
}
