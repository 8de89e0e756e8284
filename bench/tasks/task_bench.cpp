// The cost of tasks, measured side by side with bare threads in one run:
//   - a task's life, cCreateTask of a body that returns, cWaitTaskComplete
//     and cCloseTask, against CreateThread, WaitForSingleObject and
//     CloseHandle of a thread procedure that returns;
//   - a cSuspendTask/cResumeTask pair against a SuspendThread/ResumeThread
//     pair, on a thread sleeping and on a thread spinning in module code.
// Each figure is the best of five rounds, in nanoseconds per iteration.
#include "bench/print.h"
#include "boot/linked_module.h"
#include "kernel/tasks/task_api.h"

using namespace vt::bench;
using namespace vt::kernel;

namespace {

void Report(const char* what, uint64_t cost, uint64_t peer) {
    Print(what);
    Print(": ");
    PrintHundredths(cost);
    Print(" ns, peer ");
    PrintHundredths(peer);
    Print(" ns, ratio ");
    PrintHundredths(cost * 100 / peer);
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

uint64_t Life() {
    return BestPerIteration(1000, [] {
        int32_t id = Create(Returns);
        Kernel_cWaitTaskComplete(id, vt::decl::Kernel::waitInfinite);
        bool ok;
        Kernel_cCloseTask(id, &ok);
    });
}

uint64_t BareLife() {
    return BestPerIteration(1000, [] {
        HANDLE thread = CreateThread(nullptr, 0, ReturnsBare, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    });
}

uint64_t TaskPairs(TaskBody body) {
    stop = false;
    int32_t id = Create(body);
    Sleep(50);
    uint64_t cost = BestPerIteration(20000, [id] {
        Kernel_cSuspendTask(id, false);
        Kernel_cResumeTask(id);
    });
    stop = true;
    Kernel_cAbortTask(id);
    return cost;
}

uint64_t BarePairs(LPTHREAD_START_ROUTINE procedure) {
    stop = false;
    HANDLE thread = CreateThread(nullptr, 0, procedure, nullptr, 0, nullptr);
    Sleep(50);
    uint64_t cost = BestPerIteration(20000, [thread] {
        SuspendThread(thread);
        ResumeThread(thread);
    });
    stop = true;
    TerminateThread(thread, 0);
    CloseHandle(thread);
    return cost;
}

}  // namespace

VT_MODULE_BODY(TaskBench) {
    uint64_t peer = BareLife();
    Report("task life: cCreateTask, cWaitTaskComplete, cCloseTask", Life(), peer);
    peer = BarePairs(SleepsBare);
    Report("cSuspendTask/cResumeTask, task sleeping in cSleep", TaskPairs(SleepsInTask), peer);
    peer = BarePairs(SpinsBare);
    Report("cSuspendTask/cResumeTask, task spinning in its module's code", TaskPairs(SpinsInTask), peer);
    Kernel_Quit(0);
}
