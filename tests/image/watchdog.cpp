/*
 * Watches a test from a second thread and ends the process if the test overruns. The constructor
 * creates a manual-reset event and starts the thread, and the destructor sets the event and joins
 * the thread. Whichever comes first decides: the event lets the thread return, the timeout makes
 * it print the lock owners and terminate with exit code 2.
 */
#include "watchdog.h"

#include "kernel/locks/gate.h"
#include "kernel/locks/locks.h"

namespace vt::kernel::testing {

Watchdog::Watchdog(const char* what, DWORD timeoutMs)
    : what_(what), timeoutMs_(timeoutMs), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // Started last, because Watch reads what_, timeoutMs_ and done_ through this as soon as it
    // runs.
    thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
}

Watchdog::~Watchdog() {
    SetEvent(done_);
    // Joined before the handles are closed, since Watch may still be waiting on done_.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(done_);
}

namespace {
// OwningThread is typed as a handle but holds a thread identifier, 0 when the section is free.
unsigned long Owner(const CRITICAL_SECTION& cs) { return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(cs.OwningThread)); }
}  // namespace

// Written without the C runtime, whose locks a frozen thread may hold, and
// ended without running anything of the process's shutdown.
DWORD WINAPI Watchdog::Watch(void* p) {
    auto* self = static_cast<Watchdog*>(p);
    if (WaitForSingleObject(self->done_, self->timeoutMs_) == WAIT_OBJECT_0) return 0;
    char state[512];
    wsprintfA(state,
              "DEADLOCK: %s did not finish in time\n"
              "owners: moduleCS %lu, trapCS %lu, tasksCS %lu, listsCS %lu, trapInfoCS %lu, heapCS %lu; "
              "counted at the gate %ld, newGate %ld, newGateOwner %lu, weaksCS %ld\n",
              self->what_, Owner(moduleCS), Owner(trapCS), Owner(tasksCS), Owner(listsCS), Owner(trapInfoCS), Owner(heapCS),
              GateCount(), newGate, newGateOwner, weaksCS);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), state, lstrlenA(state), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 2);
    return 0;
}

void AwaitOwnerThenSettle(const CRITICAL_SECTION& cs, DWORD thread) {
    while (!OwnedBy(cs, thread)) Sleep(1);
    Sleep(100);
}

}  // namespace vt::kernel::testing
